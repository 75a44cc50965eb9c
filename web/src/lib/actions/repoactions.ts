// The texts and rules of the stash, worktree, submodule and patch actions, apart from the
// runners that invoke them.
import type { LogCategory } from "../state/operations";
import { lastComponent } from "../state/paths";

export type StashCommand = "stash_apply" | "stash_pop" | "stash_drop";

export interface LogText {
  title: string;
  command: string;
  category: LogCategory;
}

export function stashLog(command: StashCommand, index: number): LogText {
  const verb = command.slice("stash_".length);
  return { title: `Stash ${verb} stash@{${index}}`, command: `git stash ${verb} stash@{${index}}`, category: "stash" };
}

const STASH_DONE: Record<StashCommand, string> = { stash_apply: "applied", stash_pop: "popped", stash_drop: "dropped" };

/** The entry's output: the command's own text, else a fixed line. */
export function stashDoneText(command: StashCommand, index: number, result: unknown): string {
  if (typeof result === "string" && result !== "") return result;
  return `stash@{${index}} ${STASH_DONE[command]} successfully`;
}

export function submoduleUpdateLog(path: string | null): LogText {
  return path
    ? { title: `Update submodule ${path}`, command: `git submodule update --init --recursive ${path}`, category: "sync" }
    : { title: "Update all submodules", command: "git submodule update --init --recursive", category: "sync" };
}

export const SYNC_SUBMODULES_LOG: LogText = { title: "Sync submodule URLs", command: "git submodule sync --recursive", category: "sync" };

export const PATCH_FILTER = [{ name: "Patch File", extensions: ["patch", "diff"] }];
export const APPLY_PATCH_FILTER = [{ name: "Patch / Diff Files", extensions: ["patch", "diff"] }];

export function commitPatchSave(id: string): { title: string; name: string } {
  return { title: "Export Commit Patch", name: `${id.slice(0, 8)}.patch` };
}

export function comparisonPatchSave(from: string, to: string): { title: string; name: string } {
  return { title: "Export Comparison Patch", name: `diff-${from.slice(0, 7)}..${to.slice(0, 7)}.patch` };
}

export function workdirPatchSave(stagedOnly: boolean): { title: string; name: string } {
  return stagedOnly ? { title: "Export Staged Patch", name: "staged.patch" } : { title: "Export Working Tree Patch", name: "workdir.patch" };
}

/** Where the patch save dialog starts: the file named in the repository's folder, whose separator it takes. */
export function patchSavePath(repoPath: string, name: string): string {
  const sep = repoPath.includes("\\") && !repoPath.includes("/") ? "\\" : "/";
  return repoPath.replace(/[/\\]+$/, "") + sep + name;
}

export function applyPatchLog(name: string, threeWay: boolean): LogText {
  return { title: `Apply patch: ${name}`, command: `git apply ${threeWay ? "--3way " : ""}${name}`, category: "git" };
}

export function threeWayQuestion(error: string): string {
  return `Patch does not apply cleanly:\n${error}\n\nWould you like to try applying with a 3-way merge (--3way)?`;
}

export function lockPromptMessage(worktreePath: string): string {
  return `Enter lock reason for "${lastComponent(worktreePath)}" (optional):`;
}

export function removeQuestion(worktreePath: string): string {
  return `Are you sure you want to remove worktree "${lastComponent(worktreePath)}"?\nPath: ${worktreePath}`;
}

export function forceRemoveQuestion(error: string): string {
  return `Could not remove worktree:\n${error}\n\nForce remove this worktree?`;
}

/** What the graph's row menu asks of bisect. */
export type BisectAction = "start_bad" | "start_good" | "mark_good" | "mark_bad" | "skip";

/**
 * The command and arguments (after "path") of one bisect action on the row `id` ("HEAD" for
 * the checked-out commit). A mark names the row's commit: before git tests a commit of its
 * own, the user marks whichever row they know.
 */
export function bisectCommand(
  action: BisectAction,
  id: string,
):
  | { command: "bisect_start"; args: { bad: string; good: string | null } }
  | { command: "bisect_step"; args: { decision: "good" | "bad" | "skip"; id?: string } } {
  const on = id === "HEAD" ? {} : { id };
  switch (action) {
    case "start_bad":
      return { command: "bisect_start", args: { bad: id, good: null } };
    case "start_good":
      return { command: "bisect_start", args: { bad: "HEAD", good: id } };
    case "mark_good":
      return { command: "bisect_step", args: { decision: "good", ...on } };
    case "mark_bad":
      return { command: "bisect_step", args: { decision: "bad", ...on } };
    case "skip":
      return { command: "bisect_step", args: { decision: "skip", ...on } };
  }
}
