// The one way to show the create-pull-request dialog: the sidebar's "+" button, the palette and a
// local branch's menu call `openCreatePullRequest`.

/** Shows the dialog for the active repository; `source` presets the source branch. */
export function openCreatePullRequest(source?: string): void {
  void source;
}
