'use strict';
// After install: points this package's command at the native program itself
// (a symbolic link in place of the JavaScript launcher), so that each call
// starts tarnwick directly instead of Node first (some 40 ms a call). The
// command npm linked into its bin folder leads here, and so to the program.
// When anything is amiss, the launcher stays and says what at its first use.
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { nativeBinary } = require('./lib/native.js');

function main() {
  const binary = nativeBinary();
  if (binary instanceof Error) {
    process.stderr.write(`tarnwick: ${binary.message}\n`);
    return;
  }
  if (process.platform === 'win32') return;
  try {
    // It must run here (a C library too old, a wrong build) before it replaces the launcher.
    execFileSync(binary, ['--version'], { stdio: ['ignore', 'ignore', 'pipe'], timeout: 10000 });
  } catch (err) {
    process.stderr.write(`tarnwick: ${binary} does not run here (${String(err.message).split('\n')[0]}); keeping the launcher\n`);
    return;
  }
  const command = path.join(__dirname, 'bin', 'tarnwick');
  const staged = `${command}.${process.pid}.link`;
  try {
    fs.symlinkSync(path.relative(path.dirname(command), binary), staged);
    fs.renameSync(staged, command);
  } catch (err) {
    fs.rmSync(staged, { force: true });
    process.stderr.write(`tarnwick: keeping the launcher (${err.message})\n`);
  }
}

main();
