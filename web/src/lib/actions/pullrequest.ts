// The one way to show the create-pull-request dialog: the sidebar's "+" button, the palette and a
// local branch's menu call `openCreatePullRequest`.
import type { PullRequestInfo } from "../ipc/types";
import { repository } from "../state/repository.svelte";
import { dialogs, lazyComponent, type OpenDialog } from "../dialogs/dialogs.svelte";
import { currentBranchFor, defaultTargetOf } from "../state/pullrequests";

const CreatePullRequestDialog = lazyComponent(() => import("../dialogs/pullrequest/CreatePullRequestDialog.svelte"));

/** Shows the dialog for the active repository; `source` presets the source branch. While it is
 * shown already, nothing happens. */
export function openCreatePullRequest(source?: string): void {
  const repo = repository.repo;
  if (repo === null || dialogs.shown.some((d) => d.component === CreatePullRequestDialog)) return;
  const path = repo.path;
  const head = repository.headRef;
  // The lists follow the branches while this repository is the active one, and keep its last
  // ones should another become active meanwhile.
  let branches = repository.localBranchNames;
  void dialogs.open(CreatePullRequestDialog, {
    repoPath: path,
    get branches() {
      if (repository.activePath === path) branches = repository.localBranchNames;
      return branches;
    },
    currentBranch: currentBranchFor(source, repo, head),
    defaultTarget: defaultTargetOf(repo.isDetached ? null : head?.upstream),
    oncreated: (pr: PullRequestInfo) => {
      repository.showCreatedPullRequest(path, pr);
      // Only this dialog: one closed while it was sending may have been opened again since.
      (own?.props.onclose as (() => void) | undefined)?.();
    },
  });
  const own: OpenDialog | undefined = dialogs.shown.at(-1);
}
