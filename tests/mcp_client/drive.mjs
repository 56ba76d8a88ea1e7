// Drives `tarnwick mcp` with the official MCP client through one agent's session:
// list the tools, connect, fetch two pages, rotate, check the status, disconnect,
// then close (which ends the server's input). Prints what it saw as one JSON object.
//
//   node drive.mjs TARNWICK TEXT_URL BINARY_URL
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [tarnwick, textURL, binaryURL] = process.argv.slice(2);

const transport = new StdioClientTransport({
  command: tarnwick,
  args: ["mcp"],
  env: process.env,
  stderr: "pipe",
});
let stderr = "";
transport.stderr?.on("data", (chunk) => {
  stderr += chunk;
});

const client = new Client({ name: "tarnwick-test", version: "1.0.0" });
const seen = {};
async function call(name, args = {}) {
  // The client checks structuredContent against the tool's output schema.
  const result = await client.callTool({ name, arguments: args });
  return { isError: result.isError === true, structured: result.structuredContent, text: result.content[0].text };
}

try {
  await client.connect(transport);
  seen.protocolVersion = transport._protocolVersion ?? null;
  seen.serverVersion = client.getServerVersion();
  seen.capabilities = client.getServerCapabilities();
  const { tools } = await client.listTools();
  seen.tools = tools.map((tool) => ({ name: tool.name, annotations: tool.annotations, hasOutputSchema: !!tool.outputSchema }));
  seen.fetchWithoutRoute = await call("fetch", { url: textURL });
  seen.connect = await call("connect", { country: "us" });
  seen.fetchText = await call("fetch", { url: textURL, headers: { "X-Test": "1" } });
  seen.fetchBinary = await call("fetch", { url: binaryURL });
  seen.rotate = await call("rotate");
  seen.status = await call("status");
  seen.disconnect = await call("disconnect");
  seen.statusAfter = await call("status");
  seen.connectAgain = await call("connect", { country: "GB", ip_type: "datacenter" });
} catch (error) {
  seen.error = String(error && error.stack ? error.stack : error);
} finally {
  await client.close();
}
seen.stderr = stderr;
process.stdout.write(JSON.stringify(seen) + "\n");
