// Dialogs whose code comes as a chunk of its own, fetched when they first open: asked for again
// before the chunk is in, a dialog still opens once; a chunk that cannot be fetched shows why and
// leaves nothing open, and the next try fetches it again.
import type { Page } from "@playwright/test";
import { expect, openRepo, test } from "./fixtures";

const cases: { dialog: string; chunk: string; menu: string; open: (page: Page, force?: boolean) => Promise<void> }[] = [
  { dialog: "Manage Remotes", chunk: "**/assets/RemotesDialog-*.js", menu: "remotes", open: (p, force) => p.getByTitle("Manage remotes").click({ force }) },
  {
    dialog: "Settings",
    chunk: "**/assets/SettingsDialog-*.js",
    menu: "settings",
    open: (p, force) => p.getByRole("button", { name: "Settings", exact: true }).click({ force }),
  },
  { dialog: "Create Stash", chunk: "**/assets/StashDialog-*.js", menu: "stash", open: (p, force) => p.getByTitle("Stash changes…").click({ force }) },
];

for (const c of cases) {
  test(`dialog chunks: "${c.dialog}" asked for three times before its code arrives opens once`, async ({ page, backend, git }) => {
    const repo = git.repo("chunks", [{ "a.txt": "1\n" }]);
    git.bareRemote(repo);
    await openRepo(page, backend, repo, { sidebar: true });
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    let asked = 0;
    await page.route(c.chunk, async (route) => {
      asked++;
      await held;
      await route.continue();
    });

    await c.open(page);
    await expect.poll(() => asked).toBe(1);
    // The second click lands where the button was, as a user's would; the menu comes past it.
    await c.open(page, true);
    await backend.emit("menu", c.menu);
    release();

    const dialog = page.getByRole("dialog", { name: c.dialog });
    await expect(dialog).toBeVisible();
    await expect(page.getByRole("dialog")).toHaveCount(1);
    await dialog.getByTitle("Close").click();
    await expect(page.getByRole("dialog")).toHaveCount(0);
    // Open again from the code already in: at once, and once.
    await c.open(page);
    await expect(dialog).toBeVisible();
    await expect(page.getByRole("dialog")).toHaveCount(1);
  });
}

test("dialog chunks: a chunk that cannot be fetched shows its error, leaves no dialog open, and is fetched again", async ({ page, backend, git }) => {
  const repo = git.repo("chunks", [{ "a.txt": "1\n" }]);
  await openRepo(page, backend, repo);
  await page.route("**/assets/ReflogExplorer-*.js", (route) => route.abort("connectionrefused"));

  await page.getByTitle("Reflog Explorer & Undo (Ctrl+Shift+H)").click();
  await expect(page.getByTestId("error-bar")).toContainText("ReflogExplorer-");
  await expect(page.getByRole("dialog")).toHaveCount(0);

  // Nothing invisible stayed open: the window's keys still act, and the next try fetches again.
  await page.unroute("**/assets/ReflogExplorer-*.js");
  await page.keyboard.press("Control+Shift+H");
  await expect(page.getByRole("dialog", { name: /Reflog/ })).toBeVisible();
});
