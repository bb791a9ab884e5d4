// A whole backtest through the public MCP TypeScript SDK client, as a user's
// assistant runs one: connect, check the account, run the backtest against a
// fake terminal under a fake Wine (the stand-ins of tests/fakes), follow its
// status and read the report folder's files. Exits 0 when every check holds,
// 1 otherwise, 77 (skipped) when the SDK has not been installed.
//
// usage: node backtest_client_test.mjs <path of the pellonex binary>
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { fakeInstallation } from "./fake_installation.mjs";
import { check, failWith, finish, requireSdk, serverBinary } from "./harness.mjs";

requireSdk();
const { Client } = await import("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js");
const binary = serverBinary();

const install = fakeInstallation("backtest");
const { experts, expert, root } = install;
const transport = new StdioClientTransport({ command: binary, args: [], cwd: root, env: install.env, stderr: "pipe" });
let serverLog = "";
transport.stderr?.on("data", (chunk) => (serverLog += chunk));
const client = new Client({ name: "pellonex-sdk-backtest", version: "1.0.0" });
const json = (result) => JSON.parse(result.content[0].text);

try {
  await client.connect(transport);

  const account = json(await client.callTool({ name: "get_active_account", arguments: {} }));
  check(account.account?.login === "51234567", "the fake terminal's account is active", account);

  // A backtest holds its session for the whole run; the SDK's 60 s default
  // would cut a slower machine short.
  const run = await client.callTool(
    {
      name: "run_backtest",
      arguments: { expert, symbol: "EURUSD", from_date: "2024.01.01", to_date: "2024.01.31" },
    },
    undefined,
    { timeout: 600000 },
  );
  check(run.isError === false, "run_backtest succeeds", run.content);
  const outcome = run.isError ? {} : json(run);
  check(outcome.success === true && outcome.message === "Backtest completed successfully", "run outcome", outcome);

  const status = json(await client.callTool({ name: "get_backtest_status", arguments: { report_dir: outcome.report_dir } }));
  check(status.status === "completed", "get_backtest_status says completed", status);

  const metrics = JSON.parse(readFileSync(join(outcome.report_dir, "metrics.json"), "utf8"));
  check(metrics.total_trades === 3 && metrics.net_profit === 27.2, "metrics.json of the fixture report", metrics);
  const meta = JSON.parse(readFileSync(join(outcome.report_dir, "pipeline_metadata.json"), "utf8"));
  check(meta.expert === expert && meta.symbol === "EURUSD" && meta.timeframe === "M5", "pipeline_metadata.json", meta);
  check(existsSync(join(outcome.report_dir, "analysis.json")), "analysis.json written");
  check(readFileSync(join(experts, `${expert}.ex5`), "utf8").startsWith("FAKE-EX5"), "compiled expert installed");

  // What an assistant does next: find the run among the registered reports.
  const listed = await client.callTool({ name: "list_reports", arguments: {} });
  const reports = listed.isError ? {} : json(listed);
  check(reports.total === 1 && JSON.stringify(reports.reports).includes(outcome.report_dir), "the run is registered", reports);
} catch (e) {
  failWith(e);
} finally {
  await client.close().catch(() => {});
  install.remove();
}

finish(serverLog, "all SDK backtest checks passed");
