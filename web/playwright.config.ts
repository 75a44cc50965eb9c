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
  // A test that fails once and then passes is listed as "flaky" with its first failure's
  // output: a busy machine (the suite's other entries run beside these) can stall one step past
  // its limit, and a second run tells that apart from a fault. TESSORK_E2E_RETRIES=0 shows each
  // first failure as the failure.
  retries: Number(process.env.TESSORK_E2E_RETRIES ?? 1),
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
