import { defineConfig } from "@playwright/test";
import { scaled } from "./tests/e2e/time-factor";

// The real page in Debian's Chromium against the real backend's test transport. Never downloads
// a browser: the executable is the system's. The test server comes from TESSORK_TESTSERVER.
// The limits are those of an idle machine, grown by TESSORK_TIME_FACTOR (tests/e2e/time-factor.ts).
export default defineConfig({
  testDir: "tests/e2e",
  testMatch: "*.spec.ts",
  fullyParallel: true,
  workers: Number(process.env.TESSORK_E2E_WORKERS ?? 3),
  timeout: scaled(60_000),
  expect: { timeout: scaled(15_000) },
  // No retry here: ctest runs a failed spec file once more (scripts/test) and lists the tests
  // that needed it, and a second layer of retries would hide a fault behind up to four runs.
  // TESSORK_E2E_RETRIES=N retries inside when running a spec by hand.
  retries: Number(process.env.TESSORK_E2E_RETRIES ?? 0),
  reporter: [["list"]],
  use: {
    headless: true,
    actionTimeout: scaled(15_000),
    launchOptions: {
      executablePath: process.env.TESSORK_CHROMIUM ?? "/usr/bin/chromium",
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
  },
});
