// What an SDK test starts and ends with: it reports itself skipped (exit 77)
// when the MCP SDK has not been installed in tests/sdk (`make node-deps`),
// takes the server binary from its command line, counts its checks, and
// exits 1 with the server's log when one failed.
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

// Call before importing anything of the SDK.
export function requireSdk() {
  if (!existsSync(join(here, "node_modules", "@modelcontextprotocol", "sdk", "package.json"))) {
    console.log("skipped: the MCP SDK is not installed in tests/sdk (run `make node-deps`)");
    process.exit(77);
  }
}

export function serverBinary() {
  const binary = process.argv[2] && resolve(process.argv[2]);
  if (!binary || !existsSync(binary)) {
    console.error(`no server binary at ${binary}`);
    process.exit(1);
  }
  return binary;
}

let failures = 0;

export function check(condition, what, detail) {
  if (condition) {
    console.log(`ok: ${what}`);
  } else {
    failures++;
    console.error(`FAILED: ${what}${detail === undefined ? "" : `: ${JSON.stringify(detail)}`}`);
  }
}

// An exception that ended the test's steps early.
export function failWith(error) {
  failures++;
  console.error(`FAILED: ${error?.stack ?? error}`);
}

export function finish(serverLog, summary) {
  if (failures) {
    console.error(`server log:\n${serverLog}`);
    process.exit(1);
  }
  console.log(summary);
}
