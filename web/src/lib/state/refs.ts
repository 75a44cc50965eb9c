// Rules for references and history rewriting that need no page: branch names, which actions a
// reference's menu offers, the folder tree of a reference section, and editing a rebase plan.
import type { RebaseStep } from "../ipc/commands";
import type { CommitInfo, GitFlowKind, RefInfo, ShownHead } from "../ipc/types";
import { counted } from "./plural";

/** What the branch dialog is opened for. */
export type BranchForm = { mode: "create"; target: string | null; targetSummary: string | null } | { mode: "rename"; from: string };

const BAD_CHARS = /[\s~^:?*[\\]/;

/** The character rules a branch name must meet; the dialogs show the message as typed. */
export function branchNameProblem(raw: string): string | null {
  const name = raw.trim();
  if (name === "") return null;
  if (BAD_CHARS.test(name)) return "No spaces or ~ ^ : ? * [ \\ characters";
  if (name.includes("..") || name.includes("@{") || name.includes("//")) return 'Cannot contain "..", "@{", or "//"';
  if (/^[/.]|[/.]$/.test(name)) return "Cannot start or end with / or .";
  if (name.endsWith(".lock")) return 'Cannot end with ".lock"';
  if (name === "@") return 'Cannot be "@"';
  return null;
}

/** The full check: empty names and existing local branches are refused too. */
export function validateBranchName(raw: string, localBranches: readonly string[] = []): string | null {
  const name = raw.trim();
  if (name === "") return "Branch name cannot be empty";
  const problem = branchNameProblem(name);
  if (problem) return problem;
  if (localBranches.includes(name)) return "Branch already exists";
  return null;
}

/** Whether the branch dialog may submit: a name that passes and, renaming, differs from the old one. */
export function branchNameSubmittable(raw: string, renameFrom: string | null, existing: readonly string[] = []): boolean {
  const name = raw.trim();
  return name !== "" && branchNameProblem(name) === null && name !== renameFrom && branchNameTaken(name, existing, renameFrom) === null;
}

/** git's refusal of a name a local branch already has, said in the dialog before Create. */
export function branchNameTaken(raw: string, existing: readonly string[], renameFrom: string | null): string | null {
  const name = raw.trim();
  if (name === "" || name === renameFrom || !existing.includes(name)) return null;
  return `A branch named '${name}' already exists.`;
}

/** "origin/feature/x" -> {remote "origin", name "feature/x"}; none without a branch part. */
export function splitRemoteBranch(shortName: string): { remote: string; name: string } | null {
  const at = shortName.indexOf("/");
  if (at <= 0 || at === shortName.length - 1) return null;
  return { remote: shortName.slice(0, at), name: shortName.slice(at + 1) };
}

export type RefMenuItem = {
  id:
    | "checkout"
    | "fast-forward"
    | "compare"
    | "merge"
    | "worktree"
    | "push"
    | "force-push"
    | "rename"
    | "flow"
    | "flow-init"
    | "pull-request"
    | "delete"
    | "checkout-remote"
    | "delete-remote"
    | "delete-tag"
    | "delete-tag-remote"
    | "delete-tag-both"
    | "push-tag"
    | "push-tags";
  label: string;
  disabled?: boolean;
  danger?: boolean;
};

/**
 * The items that run a git command as soon as they are chosen (after a yes-or-no question at most).
 * While another command runs the page would drop them, so they show disabled until it has ended.
 */
const RUN_AT_ONCE: ReadonlySet<RefMenuItem["id"]> = new Set<RefMenuItem["id"]>([
  "checkout",
  "fast-forward",
  "merge",
  "push",
  "force-push",
  "delete",
  "checkout-remote",
  "delete-remote",
  "delete-tag",
  "delete-tag-remote",
  "delete-tag-both",
  "push-tag",
  "push-tags",
]);

/**
 * The items of a reference's context menu, in order, with their labels and states. `flowSetUp`
 * is whether git-flow is set up in the repository (null while the menu asks): finishing a
 * git-flow branch is offered only once it is, setting it up before.
 */
export function refMenuItems(ref: RefInfo, head: RefInfo | null, merging: boolean, busy = false, flowSetUp: boolean | null = null): RefMenuItem[] {
  const items: RefMenuItem[] = [];
  const compare: RefMenuItem[] = head && head.targetId !== ref.targetId ? [{ id: "compare", label: `Compare with ${head.shortName}` }] : [];
  if (ref.kind === "localBranch") {
    items.push({ id: "checkout", label: "Checkout", disabled: ref.isHead });
    const behind = ref.behind ?? 0;
    if (!ref.isHead && ref.upstream && behind > 0 && (ref.ahead ?? 0) === 0)
      items.push({ id: "fast-forward", label: `Fast-forward to ${ref.upstream} (${behind} behind)` });
    items.push(...compare);
    items.push({ id: "merge", label: `Merge into ${head?.shortName ?? "current"}`, disabled: ref.isHead || merging });
    if (!ref.isHead) items.push({ id: "worktree", label: "Open in new worktree…" });
    items.push({ id: "push", label: "Push this branch" });
    items.push({ id: "force-push", label: "Force push (with lease)", danger: true });
    items.push({ id: "rename", label: "Rename…" });
    if (flowSetUp === false) items.push({ id: "flow-init", label: "Git Flow: Set up…" });
    else items.push({ id: "flow", label: "Git Flow: Finish branch…", disabled: flowSetUp === null });
    items.push({ id: "pull-request", label: "Create Pull Request…" });
    items.push({ id: "delete", label: "Delete", danger: true, disabled: ref.isHead });
  } else if (ref.kind === "remoteBranch") {
    items.push({ id: "checkout-remote", label: "Checkout as local branch" }, ...compare);
    items.push({ id: "delete-remote", label: "Delete on remote", danger: true });
  } else {
    items.push(...compare);
    items.push({ id: "delete-tag", label: "Delete tag", danger: true });
    // A tag is pushed when it is made: deleted only here, the next fetch brings it back.
    items.push({ id: "delete-tag-remote", label: "Delete tag on remote", danger: true });
    items.push({ id: "delete-tag-both", label: "Delete here and on the remote", danger: true });
    items.push({ id: "push-tag", label: `Push tag '${ref.shortName}' to remote` });
    items.push({ id: "push-tags", label: "Push all tags" });
  }
  return busy ? items.map((item) => (RUN_AT_ONCE.has(item.id) ? { ...item, disabled: true } : item)) : items;
}

/** The references grouped by the commit they lead to, each group in the order of the list. */
export function refsByCommit(refs: readonly RefInfo[]): Map<string, RefInfo[]> {
  const map = new Map<string, RefInfo[]>();
  for (const r of refs) {
    const list = map.get(r.targetId);
    if (list) list.push(r);
    else map.set(r.targetId, [r]);
  }
  return map;
}

/** One folder of a reference section: sub-folders first, then references. */
export interface RefFolder {
  name: string;
  /** Section name, ":" and the folder path with a "/" after each name. */
  key: string;
  folders: RefFolder[];
  refs: { ref: RefInfo; label: string }[];
}

export function refTree(section: string, refs: readonly RefInfo[]): RefFolder {
  const root: RefFolder = { name: "", key: `${section}:`, folders: [], refs: [] };
  // Each folder's sub-folders by name: a section of thousands of references (and folders) makes
  // no key text per reference and level, only one per folder.
  const children = new Map<RefFolder, Map<string, RefFolder>>();
  // References come grouped by folder as a rule: the last reference's folder is tried first.
  let lastPath = "";
  let lastFolder = root;
  for (const ref of refs) {
    const name = ref.shortName;
    const cut = name.lastIndexOf("/");
    const label = cut < 0 ? name : name.slice(cut + 1);
    const path = cut < 0 ? "" : name.slice(0, cut);
    let at = root;
    if (path === lastPath) at = lastFolder;
    else if (path !== "") {
      let from = 0;
      while (from <= path.length) {
        const end = path.indexOf("/", from);
        const part = end < 0 ? path.slice(from) : path.slice(from, end);
        let subs = children.get(at);
        if (!subs) {
          subs = new Map();
          children.set(at, subs);
        }
        let next = subs.get(part);
        if (!next) {
          next = { name: part, key: `${at.key}${part}/`, folders: [], refs: [] };
          subs.set(part, next);
          at.folders.push(next);
        }
        at = next;
        if (end < 0) break;
        from = end + 1;
      }
    }
    lastPath = path;
    lastFolder = at;
    at.refs.push({ ref, label });
  }
  return root;
}

/** One line of a reference section as shown: a folder or a reference, at its depth. */
export type RefTreeRow =
  { type: "folder"; key: string; name: string; depth: number; shut: boolean } | { type: "ref"; key: string; ref: RefInfo; label: string; depth: number };

/**
 * The section's lines top to bottom, each folder's sub-folders before its references; a shut
 * folder hides what is inside it, except while filtering.
 */
export function refRows(tree: RefFolder, collapsed: Readonly<Record<string, boolean>>, filtering: boolean): RefTreeRow[] {
  const out: RefTreeRow[] = [];
  const walk = (f: RefFolder, depth: number) => {
    for (const sub of f.folders) {
      const shut = !!collapsed[sub.key] && !filtering;
      out.push({ type: "folder", key: sub.key, name: sub.name, depth, shut });
      if (!shut) walk(sub, depth + 1);
    }
    for (const { ref, label } of f.refs) out.push({ type: "ref", key: ref.name, ref, label, depth });
  };
  walk(tree, 0);
  return out;
}

/** A local branch's tooltip. */
export function refRowTitle(ref: RefInfo): string {
  if (ref.kind !== "localBranch") return ref.name;
  if (!ref.upstream) return `${ref.shortName} — no upstream (local only)`;
  let t = `${ref.shortName} — tracks ${ref.upstream}`;
  if ((ref.ahead ?? 0) > 0) t += `, ${ref.ahead} ahead`;
  if ((ref.behind ?? 0) > 0) t += `, ${ref.behind} behind`;
  return t;
}

// ---- the rebase plan

export type StepAction = RebaseStep["action"];

export interface PlanStep {
  action: StepAction;
  id: string;
  shortId: string;
  summary: string;
  message: string;
  expanded: boolean;
}

export function planFrom(commits: readonly CommitInfo[]): PlanStep[] {
  return commits.map((c) => ({ action: "pick", id: c.id, shortId: c.shortId, summary: c.summary, message: "", expanded: false }));
}

/** What the plan does to the merge commits of its range, which git's rebase replays flat. */
export function droppedMergesText(merges: readonly Pick<CommitInfo, "shortId" | "summary">[]): string {
  const named = merges
    .slice(0, 3)
    .map((m) => `${m.shortId} “${m.summary}”`)
    .join(", ");
  const more = merges.length > 3 ? ` and ${merges.length - 3} more` : "";
  const which = merges.length === 1 ? "The merge commit" : `The ${merges.length} merge commits`;
  const them = merges.length === 1 ? "it" : "them";
  return `${which} ${named}${more} will be dropped: the rebase replays the commits of every side one after another, without ${them}, and a change made only in a merge is lost.`;
}

/** A step moved from one index to a drop index (the gap before that row; past the end is allowed). */
export function moveStep<T>(steps: readonly T[], from: number, dropIndex: number): T[] {
  const to = dropIndex > from ? dropIndex - 1 : dropIndex;
  if (from < 0 || from >= steps.length || to === from) return [...steps];
  const next = [...steps];
  const [moved] = next.splice(from, 1);
  next.splice(Math.min(to, next.length), 0, moved);
  return next;
}

/** The drop index for a pointer over row `index`: below the row's middle means the gap after it. */
export function dropIndexAt(index: number, pointerY: number, rowTop: number, rowHeight: number): number {
  return pointerY > rowTop + rowHeight / 2 ? index + 1 : index;
}

/** A step's action changed: reword and squash open the editor, edit, fixup and drop close it. */
export function withAction(step: PlanStep, action: StepAction): PlanStep {
  const expanded = action === "reword" || action === "squash" ? true : action === "pick" ? step.expanded : false;
  return { ...step, action, expanded };
}

export function messageSubject(step: PlanStep): string {
  return (step.message || step.summary).split("\n")[0];
}

export function messageBody(step: PlanStep): string {
  const lines = step.message.split("\n");
  return lines.slice(1).join("\n").replace(/^\n+/, "");
}

export function joinMessage(subject: string, body: string): string {
  const b = body.trim();
  return b ? `${subject}\n\n${b}` : subject;
}

const TYPE_PREFIX = /^(?:(?:feat|fix|refactor|chore|test|docs|perf|ci|build|style|revert)(?:\([^)]*\))?!?:?\s*|[a-z]+(?:\([^)]*\))?!:\s*)/i;

/** The subject with its conventional type prefix set to `type`. */
export function withType(subject: string, type: string): string {
  const m = TYPE_PREFIX.exec(subject);
  return `${type}: ${m ? subject.slice(m[0].length) : subject}`;
}

/**
 * The message a squash step's editor starts with: the message of the commit it folds into, as
 * the steps above make it, then its own, as git melds them. The commit folded into is the last
 * kept step above; a squash above it added its own message (or its edited one replaced the
 * meld), a fixup added nothing. `messageOf` gives a commit's own full message.
 */
export function squashMessage(steps: readonly PlanStep[], index: number, messageOf: (id: string) => string): string {
  const own = (s: PlanStep) => messageOf(s.id).trim();
  let target = index - 1;
  while (target >= 0 && (steps[target].action === "squash" || steps[target].action === "fixup" || steps[target].action === "drop")) target--;
  if (target < 0) return own(steps[index]);
  const t = steps[target];
  let melded = sendsMessage(t) ? t.message.trim() : own(t);
  for (let j = target + 1; j < index; j++) {
    const s = steps[j];
    if (s.action === "squash") melded = sendsMessage(s) ? s.message.trim() : `${melded}\n\n${own(s)}`;
  }
  return `${melded}\n\n${own(steps[index])}`;
}

/** The steps as sent: a message only for reword, and for pick or squash with an open, non-blank editor. */
export function planToSend(steps: readonly PlanStep[]): RebaseStep[] {
  return steps.map((s) => ({ action: s.action, id: s.id, message: sendsMessage(s) ? s.message : null }));
}

function sendsMessage(s: PlanStep): boolean {
  return s.action === "reword" || ((s.action === "pick" || s.action === "squash") && s.expanded && s.message.trim() !== "");
}

/** Whether the plan may start: steps exist and no reword step has a blank message. */
export function planStartable(steps: readonly PlanStep[]): boolean {
  return steps.length > 0 && !steps.some((s) => s.action === "reword" && s.message.trim() === "");
}

/** The ids a multi-commit action sends: cherry-pick oldest first, revert and squash newest first. */
export function multiCommitIds(action: "cherry-pick" | "revert" | "squash", rows: readonly { id: string; index: number }[]): string[] {
  const ids = [...rows].sort((a, b) => a.index - b.index).map((r) => r.id);
  return action === "cherry-pick" ? ids.reverse() : ids;
}

/** The sidebar's "Git Flow: Finish branch…": the kind by the branch's default prefix. */
export function finishTargetOf(shortName: string): { kind: GitFlowKind; name: string } {
  const kind: GitFlowKind = shortName.startsWith("release/") ? "release" : shortName.startsWith("hotfix/") ? "hotfix" : "feature";
  const name = shortName.replace(/^(feature|release|hotfix)\//, "");
  return { kind, name };
}

/** The commits git's "is not fully merged" refusal says the branch alone holds; null for any other error. */
export function unmergedCommitCount(error: string): number | null {
  if (!/^error: The branch '.*' is not fully merged\.$/m.test(error)) return null;
  const counted = /^'.*' has (\d+) commits? that (?:is|are) on no other branch\.$/m.exec(error);
  return counted ? Number(counted[1]) : null;
}

/** The question before a branch whose commits are on no other branch is deleted by force. */
export function forceDeleteQuestion(name: string, commits: number): string {
  return `'${name}' has ${counted(commits, "commit that is", "commits that are")} on no other branch. Delete it anyway?`;
}

/**
 * Where the page shows HEAD, for an action that moves it: the checked-out branch and its commit.
 * None for a detached HEAD, whose full id the page does not hold.
 */
export function shownHead(head: RefInfo | null): ShownHead | null {
  return head && head.kind === "localBranch" ? { branch: head.shortName, commit: head.targetId } : null;
}
