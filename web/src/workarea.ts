// The open repository's views. The welcome screen needs none of them, so they are a chunk of
// their own: the first document evaluates only the frame, and this chunk loads once the first
// frame is painted (or as soon as a repository opens, whichever comes first).
export { default as Sidebar } from "./lib/views/sidebar/Sidebar.svelte";
export { default as IdentitySection } from "./lib/views/sidebar/IdentitySection.svelte";
export { default as PullRequestSection } from "./lib/views/sidebar/PullRequestSection.svelte";
export { default as StashList } from "./lib/views/stash/StashList.svelte";
export { default as StashDetailsPanel } from "./lib/views/stash/StashDetailsPanel.svelte";
export { default as SubmoduleList } from "./lib/views/submodules/SubmoduleList.svelte";
export { default as WorktreeList } from "./lib/views/worktrees/WorktreeList.svelte";
export { default as HistoryView } from "./lib/views/history/HistoryView.svelte";
export { default as HistoryPanel } from "./lib/views/history/HistoryPanel.svelte";
export { default as WorkingTreeView } from "./lib/views/worktree/WorkingTreeView.svelte";
export { default as PullRequestPanel } from "./lib/views/pullrequest/PullRequestPanel.svelte";
export { default as BisectBar } from "./lib/views/bisect/BisectBar.svelte";
export { default as RangeDiffDialog } from "./lib/views/rangediff/RangeDiffDialog.svelte";
export { default as FileHistoryBlameDialog } from "./lib/views/filehistory/FileHistoryBlameDialog.svelte";
export { default as RebaseDialog } from "./lib/dialogs/RebaseDialog.svelte";
