// The commit message: its draft in local storage, conventional-commit chips, the sign-off
// trailer and the rules for when a commit can be made.
import type { IdentityInfo } from "../../ipc/types";
import { counted } from "../../state/plural";

export const DRAFT_PREFIX = "commitDraft:";
export const draftKey = (repoPath: string) => DRAFT_PREFIX + repoPath;

export interface Message {
  subject: string;
  body: string;
}

/** A stored draft or a merge message split into subject and body. */
export function splitMessage(text: string | null | undefined): Message {
  if (!text) return { subject: "", body: "" };
  const nl = text.indexOf("\n");
  if (nl < 0) return { subject: text, body: "" };
  return { subject: text.slice(0, nl), body: text.slice(nl + 1).replace(/^\n+/, "") };
}

/**
 * A prepared message (git's merge message) as git's own clean-up of an edited message leaves
 * it: lines starting with "#" (such as the "# Conflicts:" list) removed, trailing white space
 * cut, runs of blank lines made one, and no blank lines at either end.
 */
export function stripComments(text: string): string {
  const out: string[] = [];
  for (const raw of text.split("\n")) {
    if (raw.startsWith("#")) continue;
    const line = raw.replace(/\s+$/, "");
    if (!line && (!out.length || out[out.length - 1] === "")) continue;
    out.push(line);
  }
  while (out.length && out[out.length - 1] === "") out.pop();
  return out.join("\n");
}

/** What the draft stores; null removes the key. */
/** Whether a filled message is still as it was filled (blanks at the ends aside). */
export function isUntouched(filled: Message, now: Message): boolean {
  return filled.subject.trim() === now.subject.trim() && filled.body.trim() === now.body.trim();
}

export function draftValue(subject: string, body: string): string | null {
  const value = body.trim() ? `${subject}\n\n${body}` : subject;
  return value.trim() ? value : null;
}

export const CHIPS: readonly { type: string; title: string }[] = [
  { type: "feat", title: "New feature" },
  { type: "fix", title: "Bug fix" },
  { type: "refactor", title: "Code refactoring" },
  { type: "docs", title: "Documentation changes" },
  { type: "chore", title: "Build, tooling, or chore" },
  { type: "test", title: "Tests and assertions" },
  { type: "perf", title: "Performance improvements" },
];

const KNOWN_PREFIX = /^(feat|fix|refactor|chore|test|docs|perf|ci|build|style|revert)(\([^)]+\))?!?:?\s*/i;
const ANY_PREFIX = /^[a-z]+(\([^)]+\))?!:\s*/i;

/** The subject's type prefix as written, or null. */
export function typePrefix(subject: string): string | null {
  return KNOWN_PREFIX.exec(subject)?.[0] ?? ANY_PREFIX.exec(subject)?.[0] ?? null;
}

export function chipActive(subject: string, type: string): boolean {
  const prefix = typePrefix(subject);
  return prefix !== null && prefix.trim().toLowerCase().startsWith(type);
}

export function applyChip(subject: string, type: string): string {
  const prefix = typePrefix(subject);
  if (prefix !== null && chipActive(subject, type)) return subject.slice(prefix.length).replace(/^\s+/, "");
  if (prefix !== null) return `${type}: ${subject.slice(prefix.length)}`;
  return subject.trim() ? `${type}: ${subject}` : `${type}: `;
}

export function counterLevel(subject: string): "" | "warn" | "danger" {
  return subject.length > 72 ? "danger" : subject.length > 50 ? "warn" : "";
}

export interface CommitState {
  subject: string;
  committing: boolean;
  identity: IdentityInfo | null;
  stagedCount: number;
  amend: boolean;
  merging: boolean;
  /** Files with unresolved conflicts: git makes no commit while there is one. */
  conflicted?: number;
}

export function canCommit(s: CommitState): boolean {
  if (s.committing || !s.subject.trim() || s.conflicted) return false;
  if (s.identity && s.identity.source === "none") return false;
  return s.stagedCount > 0 || s.amend || s.merging;
}

export function submitLabel(s: Pick<CommitState, "committing" | "merging" | "amend" | "stagedCount">): string {
  if (s.committing) return "Committing…";
  if (s.merging) return "Commit merge";
  if (s.amend) return "Amend commit";
  return `Commit ${counted(s.stagedCount, "file")}`;
}

/** The message handed to the commit: trimmed subject, a blank line and the trimmed body (with sign-off). */
export function finalMessage(subject: string, body: string, signOff: boolean, identity: IdentityInfo | null): string {
  let b = body.trim();
  if (signOff && identity?.name && identity.email) {
    const trailer = `Signed-off-by: ${identity.name} <${identity.email}>`;
    if (!b.includes(trailer)) b = b ? `${b}\n\n${trailer}` : trailer;
  }
  return b ? `${subject.trim()}\n\n${b}` : subject.trim();
}
