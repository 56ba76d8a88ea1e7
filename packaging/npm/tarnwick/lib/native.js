'use strict';
// Where this platform's native program is: in the package @tarnwick/<os>-<cpu>,
// which npm installed beside this one as an optional dependency (it skips the
// packages whose "os" and "cpu" do not match).
const path = require('node:path');

const SUPPORTED = ['darwin-arm64', 'darwin-x64', 'linux-arm64', 'linux-x64'];

function platformKey() {
  return `${process.platform}-${process.arch}`;
}

// The absolute path of the native program, or an Error that says what is missing.
function nativeBinary() {
  const key = platformKey();
  if (!SUPPORTED.includes(key)) {
    return new Error(`tarnwick has no build for ${key} (there are builds for ${SUPPORTED.join(', ')})`);
  }
  const name = `@tarnwick/${key}`;
  try {
    const manifest = require.resolve(`${name}/package.json`, { paths: [path.join(__dirname, '..')] });
    return path.join(path.dirname(manifest), 'bin', 'tarnwick');
  } catch {
    return new Error(`the package ${name} is not installed: reinstall tarnwick without --omit=optional`);
  }
}

module.exports = { nativeBinary, platformKey };
