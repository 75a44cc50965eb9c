// The settings dialog against the real backend: what its General page saves into the real
// settings file, the pages it opens at, the presets stored at once, and a save the backend
// refuses, which the dialog shows while the page goes back to the stored values.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, pageReady, startWithSettings, storedSettings, test } from "./fixtures";
import type { Page } from "@playwright/test";
import { projectVersion } from "./version";

const rootFontSize = (page: Page) => page.evaluate(() => document.documentElement.style.getPropertyValue("--diff-font-size"));

test("the General page shows the stored values and saves what was typed, bounded", async ({ page, backend }) => {
  await startWithSettings(page, backend, { diffFontSize: 15, editor: "vim", autoFetchIntervalMinutes: 10, defaultCloneDir: "/src" });
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const dialog = page.getByTestId("settings-dialog");
  await expect(dialog.getByRole("tab", { name: "General" })).toHaveAttribute("aria-selected", "true");
  await expect(dialog.getByTestId("settings-version")).toHaveText(`v${projectVersion}`);

  const general = dialog.getByTestId("settings-general");
  await expect(general.getByLabel("Default clone directory")).toHaveValue("/src");
  await expect(general.getByLabel("Diff font size (px, 8–32; empty for default)")).toHaveValue("15");
  await expect(general.getByLabel("External editor command")).toHaveValue("vim");
  await expect(general.getByLabel("Reopen the repositories from the last session on launch")).not.toBeChecked();
  await expect(general.getByLabel("Auto-fetch interval (minutes, 1–60)")).toHaveValue("10");

  await general.getByLabel("Default clone directory").fill("   ");
  await general.getByLabel("Diff font size (px, 8–32; empty for default)").fill("14px");
  await general.getByLabel("External editor command").fill("  cursor ");
  await general.getByLabel("Auto-fetch interval (minutes, 1–60)").fill("61");
  // The interval hides with background fetch off, and what it holds is still saved.
  await general.getByLabel("Automatically fetch from remotes in the background").uncheck();
  await expect(general.getByLabel("Auto-fetch interval (minutes, 1–60)")).toHaveCount(0);
  await general.getByLabel("Show advanced working tree controls").check();
  await general.getByLabel("Automatically check for updates on startup").uncheck();
  // Enter in a text field saves like the button.
  await general.getByLabel("External editor command").press("Enter");
  await expect(dialog).toHaveCount(0);

  await expect.poll(() => storedSettings(backend).diffFontSize).toBe(14);
  expect(storedSettings(backend)).toMatchObject({
    defaultCloneDir: null,
    diffFontSize: 14,
    editor: "cursor",
    autoFetch: false,
    autoFetchIntervalMinutes: 3,
    advancedWorkingTree: true,
    autoCheckUpdates: false,
    autoOpenLast: false,
  });
  expect(await rootFontSize(page)).toBe("14px");

  // An emptied size removes the custom size at once; the next opening starts from the saved values.
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await expect(general.getByLabel("Automatically fetch from remotes in the background")).not.toBeChecked();
  await general.getByLabel("Diff font size (px, 8–32; empty for default)").fill("33");
  await dialog.getByRole("button", { name: "Save" }).click();
  await expect(dialog).toHaveCount(0);
  await expect.poll(() => storedSettings(backend).diffFontSize).toBeNull();
  expect(await rootFontSize(page)).toBe("");
});

test("Browse… puts the chosen folder into the clone field; a cancelled dialog changes nothing", async ({ page, backend }) => {
  await startWithSettings(page, backend, {});
  const chosen = join(backend.root, "src");
  mkdirSync(chosen);
  await backend.dialogAnswers([chosen, null]);
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const general = page.getByTestId("settings-general");
  await general.getByRole("button", { name: "Browse…" }).click();
  await expect(general.getByLabel("Default clone directory")).toHaveValue(chosen);
  await general.getByRole("button", { name: "Browse…" }).click();
  await expect.poll(async () => (await backend.state()).picked.length).toBe(1);
  await expect(general.getByLabel("Default clone directory")).toHaveValue(chosen);
  await general.getByRole("button", { name: "Save" }).click();
  await expect.poll(() => storedSettings(backend).defaultCloneDir).toBe(chosen);
  // The clone form, still empty, takes the new default folder.
  await expect(page.getByTestId("clone-dest")).toHaveValue(chosen);
});

test("the menu opens the page it names; a second request leaves the shown page; Cancel drops General edits only; Escape closes", async ({ page, backend }) => {
  await startWithSettings(page, backend, {});
  await backend.emit("menu", "accounts");
  const dialog = page.getByTestId("settings-dialog");
  await expect(dialog.getByRole("tab", { name: "Accounts" })).toHaveAttribute("aria-selected", "true");
  await expect(dialog.getByText("No Git Accounts Connected")).toBeVisible();
  await backend.emit("menu", "settings");
  // The request to open at General leaves Accounts shown, and opens no second dialog.
  await expect(dialog).toHaveCount(1);
  await expect(dialog.getByRole("tab", { name: "Accounts" })).toHaveAttribute("aria-selected", "true");
  // No other modal opens over it, from the menu or the keys.
  await backend.emit("menu", "about");
  await page.keyboard.press("Control+k");
  await page.keyboard.press("Control+/");
  await page.waitForTimeout(200);
  await expect(page.getByRole("dialog")).toHaveCount(1);

  await dialog.getByRole("tab", { name: "General" }).click();
  await dialog.getByLabel("External editor command").fill("emacs");
  await dialog.getByRole("tab", { name: "Identities" }).click();
  await expect(dialog.getByText("No identity presets yet.")).toBeVisible();
  await dialog.getByPlaceholder("label").fill("work");
  await dialog.getByPlaceholder("name").fill("Worker");
  await dialog.getByPlaceholder("email").fill("w@corp.example");
  await dialog.getByPlaceholder("email").press("Enter");
  await expect(dialog.getByTestId("identity-preset")).toHaveCount(1);
  await expect.poll(() => storedSettings(backend).identities).toEqual([{ label: "work", name: "Worker", email: "w@corp.example" }]);

  // Edits survive switching pages, and Cancel drops them while the preset stays.
  await dialog.getByRole("tab", { name: "General" }).click();
  await expect(dialog.getByLabel("External editor command")).toHaveValue("emacs");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await expect(dialog).toHaveCount(0);
  expect(storedSettings(backend).editor).toBeNull();
  expect(storedSettings(backend).identities).toHaveLength(1);

  // The welcome screen's link opens the Accounts page too.
  await page.getByRole("button", { name: "Manage accounts & identities" }).click();
  await expect(dialog.getByRole("tab", { name: "Accounts" })).toHaveAttribute("aria-selected", "true");
  await dialog.getByRole("button", { name: "Close" }).click();
  await expect(dialog).toHaveCount(0);

  // Escape closes it as it closes the other dialogs.
  await backend.emit("menu", "settings");
  await expect(dialog).toBeVisible();
  await page.keyboard.press("Escape");
  await expect(dialog).toHaveCount(0);
});

test("the pages are tabs the arrow keys walk through, wrapping round, with Tab leaving from the shown one", async ({ page, backend }) => {
  await startWithSettings(page, backend, {});
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const dialog = page.getByTestId("settings-dialog");
  const tab = (name: string) => dialog.getByRole("tab", { name });
  await tab("General").focus();
  await page.keyboard.press("ArrowRight");
  await expect(tab("Accounts")).toBeFocused();
  await expect(tab("Accounts")).toHaveAttribute("aria-selected", "true");
  await expect(dialog.getByTestId("settings-accounts")).toBeVisible();
  await page.keyboard.press("End");
  await expect(tab("Identities")).toHaveAttribute("aria-selected", "true");
  await page.keyboard.press("ArrowRight");
  await expect(tab("General")).toBeFocused();
  await expect(dialog.getByTestId("settings-general")).toBeVisible();
  await page.keyboard.press("ArrowLeft");
  await expect(tab("Identities")).toHaveAttribute("aria-selected", "true");
  await page.keyboard.press("Home");
  await expect(tab("General")).toHaveAttribute("aria-selected", "true");
  // Only the shown page's tab is in the Tab order: the next stop is past the list.
  await page.keyboard.press("Tab");
  for (const name of ["General", "Accounts", "Identities"]) await expect(tab(name)).not.toBeFocused();
});

test("presets: the same label replaces and moves to the end, Remove drops it, blanks add nothing", async ({ page, backend }) => {
  await startWithSettings(page, backend, {
    identities: [
      { label: "work", name: "W", email: "w@corp" },
      { label: "home", name: "H", email: "h@home" },
    ],
  });
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const dialog = page.getByTestId("settings-dialog");
  await dialog.getByRole("tab", { name: "Identities" }).click();
  const rows = dialog.getByTestId("identity-preset");
  await expect(rows).toHaveCount(2);
  await expect(rows.nth(0)).toContainText("W <w@corp>");

  const add = dialog.getByRole("button", { name: "Add", exact: true });
  await dialog.getByPlaceholder("label").fill(" work ");
  await dialog.getByPlaceholder("name").fill("<b>Worker</b>");
  await dialog.getByPlaceholder("email").fill("   ");
  await expect(add).toBeDisabled();
  await dialog.getByPlaceholder("email").fill("w2@corp");
  await add.click();
  await expect(rows.nth(1)).toContainText("<b>Worker</b> <w2@corp>");
  await expect(rows.nth(0)).toContainText("home");
  await expect.poll(() => (storedSettings(backend).identities as { label: string }[]).map((p) => p.label)).toEqual(["home", "work"]);

  await rows.nth(0).getByRole("button", { name: "Remove" }).click();
  await expect(rows).toHaveCount(1);
  await expect.poll(() => storedSettings(backend).identities).toEqual([{ label: "work", name: "<b>Worker</b>", email: "w2@corp" }]);
});

test("a save the backend refuses is shown in the dialog and the page keeps the stored values", async ({ page, backend }) => {
  // A custom host the file holds but no save accepts: every save is refused by the URL check.
  mkdirSync(backend.configDir, { recursive: true });
  const file = join(backend.configDir, "settings.json");
  const before = JSON.stringify({ autoOpenLast: false, diffFontSize: 12, customHosts: [{ host: "git.corp", provider: "github", apiBaseUrl: "  " }] });
  writeFileSync(file, before);
  await page.goto(`${backend.origin}/`);
  await pageReady(page);
  await expect.poll(() => rootFontSize(page)).toBe("12px");

  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const dialog = page.getByTestId("settings-dialog");
  await dialog.getByLabel("Diff font size (px, 8–32; empty for default)").fill("20");
  await dialog.getByRole("button", { name: "Save" }).click();
  await expect(dialog.getByRole("alert")).toHaveText("API base URL cannot be empty");
  await expect(dialog).toHaveCount(1);
  expect(await rootFontSize(page)).toBe("12px");
  expect(readFileSync(file, "utf8")).toBe(before);
  // The edits are still there to mend or drop.
  await expect(dialog.getByLabel("Diff font size (px, 8–32; empty for default)")).toHaveValue("20");
});

test("settings that cannot be read at start never open the dialog", async ({ page, backend }) => {
  mkdirSync(backend.configDir, { recursive: true });
  writeFileSync(join(backend.configDir, "settings.json"), "{ not json");
  writeFileSync(join(backend.configDir, "settings.bak"), "[1, 2");
  await page.goto(`${backend.origin}/`);
  await pageReady(page);
  await expect(page.getByRole("button", { name: "Settings", exact: true })).toBeVisible();
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await backend.emit("menu", "accounts");
  // Events arrive in order: once the clone dialog asked for after them shows, they were handled.
  await backend.emit("menu", "clone");
  await expect(page.getByTestId("clone-dialog")).toBeVisible();
  await expect(page.getByTestId("settings-dialog")).toHaveCount(0);
});

test("the update check of a build without a release channel says so, offers no Retry, and asks again when told", async ({ page, backend }) => {
  await startWithSettings(page, backend, {});
  // The check at start found nothing to show: no update pill in the toolbar.
  await expect(page.getByRole("button", { name: /^v\d/ })).toHaveCount(0);
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const dialog = page.getByTestId("settings-dialog");
  await expect(dialog.getByTestId("update-card")).toHaveCount(0);
  await dialog.getByRole("button", { name: "Check for Updates" }).click();
  const card = dialog.getByTestId("update-card");
  await expect(card).toContainText("This build has no update channel.");
  await expect(card.getByRole("button", { name: "Retry" })).toHaveCount(0);
  // Information, not an error: a neutral note, not the red alert card.
  await expect(card).toHaveAttribute("role", "status");
  await expect(card).not.toHaveClass(/failed/);
  await dialog.getByRole("button", { name: "Check for Updates" }).click();
  await expect(card).toContainText("This build has no update channel.");
  await expect(dialog.getByRole("button", { name: "Check for Updates" })).toBeEnabled();
  // Each opening starts without a card.
  await dialog.getByRole("button", { name: "Close" }).click();
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await expect(dialog.getByTestId("update-card")).toHaveCount(0);
});
