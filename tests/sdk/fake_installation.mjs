// A MetaTrader 5 installation for the SDK tests, made of the stand-ins in
// tests/fakes: a Wine prefix with a terminal folder, an account with history
// for EURUSD, one expert, the server's home with its configuration, and the
// environment that starts the built server against all of it. Everything
// lives in one temporary folder of the test run; remove() takes it away
// (and the compiler's staging folders of the expert).
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const fakes = join(here, "..", "fakes");
export const reportFixture = join(here, "..", "fixtures", "backtest", "tester_report.htm");

const utf16 = (text) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, "utf16le")]);

// `name` tells the runs apart in the temporary folder; `fakeEnv` adds the
// fake terminal's behaviour (FAKE_MT5_MODE, FAKE_MT5_DELAY, ...).
export function fakeInstallation(name, fakeEnv = {}) {
  const root = mkdtempSync(join(tmpdir(), `pellonex-sdk-${name}-`));
  const home = join(root, "home");
  const terminal = join(root, "prefix", "drive_c", "Program Files", "MetaTrader 5");
  const experts = join(terminal, "MQL5", "Experts");
  const state = join(root, "state");
  const temp = join(root, "tmp");
  const expert = `Sdk${name.replace(/[^A-Za-z0-9]/g, "")}EA${process.pid}`;
  for (const d of [join(home, "config"), join(terminal, "config"), experts, state, temp]) mkdirSync(d, { recursive: true });

  writeFileSync(join(terminal, "config", "common.ini"), utf16("[Common]\r\nLogin=51234567\r\nServer=Broker-Demo\r\n"));
  const history = join(terminal, "Bases", "Broker-Demo", "history", "EURUSD");
  mkdirSync(history, { recursive: true });
  writeFileSync(join(history, "2024.hcc"), "");
  writeFileSync(join(terminal, "metaeditor64.exe"), "");
  writeFileSync(join(terminal, "terminal64.exe"), "");
  writeFileSync(join(experts, `${expert}.mq5`), "// an expert\n");
  writeFileSync(
    join(home, "config", "pellonex.yaml"),
    [
      `wine_executable: ${join(fakes, "wine")}`,
      `terminal_dir: ${terminal}`,
      `experts_dir: ${experts}`,
      `tester_profiles_dir: ${join(terminal, "MQL5", "Profiles", "Tester")}`,
      `tester_cache_dir: ${join(terminal, "Tester")}`,
      "",
    ].join("\n"),
  );

  return {
    root,
    home,
    experts,
    expert,
    // For StdioClientTransport: the fakes first on PATH, the home, the
    // temporary folder and the fakes' state in this run's folder.
    env: {
      ...process.env,
      PATH: `${fakes}:${process.env.PATH ?? "/usr/bin:/bin"}`,
      PELLOX_HOME: home,
      HOME: root,
      TMPDIR: temp,
      NO_COLOR: "1",
      // The pipeline's waits (20 s after the launch, 2 s between polls) at a
      // fiftieth of real time.
      PELLONEX_TIME_SCALE: "0.02",
      FAKE_MT5_STATE_DIR: state,
      FAKE_MT5_REPORT_FIXTURE: reportFixture,
      ...fakeEnv,
    },
    remove() {
      rmSync(root, { recursive: true, force: true });
      // Each compilation stages in /tmp/mt5_compile_<expert>_XXXXXX.
      const staged = new RegExp(`^mt5_compile_${expert}_.{6}$`);
      for (const entry of readdirSync("/tmp").filter((e) => staged.test(e)))
        rmSync(join("/tmp", entry), { recursive: true, force: true });
    },
  };
}
