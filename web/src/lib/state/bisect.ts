// The bisect bar's texts and rules, apart from the component that shows them.
import type { BisectDecision, BisectStatus } from "../ipc/types";
import { counted } from "./plural";

/** An activity log entry's texts: what the user did, and the git command it ran. */
export interface BisectLog {
  title: string;
  command: string;
}

/** A text as one word of a shell command line (single-quoted when it needs quoting). */
function shellWord(text: string): string {
  return /^[\w@%+=:,./-]+$/.test(text) ? text : `'${text.replaceAll("'", `'\\''`)}'`;
}

/** The log of each bisect step; a revision is shown as the page sent it. */
export function bisectLog(
  step:
    | { kind: "start"; bad: string | null; good: string | null }
    | { kind: "mark"; decision: BisectDecision; id?: string }
    | { kind: "run"; script: string }
    | { kind: "reset" },
): BisectLog {
  switch (step.kind) {
    case "start": {
      const revs = [step.bad, step.good].filter((r): r is string => r !== null);
      return { title: "Start bisect", command: ["git bisect start", ...revs].join(" ") };
    }
    case "mark":
      return { title: `Bisect: mark ${step.decision}`, command: `git bisect ${step.decision}${step.id === undefined ? "" : ` ${step.id}`}` };
    case "run":
      return { title: "Bisect: run script", command: `git bisect run sh -c ${shellWord(step.script)}` };
    case "reset":
      return { title: "Reset bisect", command: "git bisect reset" };
  }
}

/** "~2 steps left (4 revisions)", or null when git gave no estimate. */
export function estimateText(status: Pick<BisectStatus, "stepsRemaining" | "commitsRemaining">): string | null {
  const steps = status.stepsRemaining;
  if (steps === null) return null;
  const revisions = status.commitsRemaining === null ? "" : `(${status.commitsRemaining} revisions)`;
  return `~${counted(steps, "step")} left ${revisions}`;
}

/**
 * Whether git's message after a mark says how many revisions are left ("Bisecting: 31 revisions
 * left to test after this (roughly 5 steps)"). git counts the revisions after the one it checked
 * out, the bar's estimate counts that one and the bad one too: shown side by side they disagree,
 * so the bar then shows git's words alone.
 */
export function gitGivesEstimate(message: string): boolean {
  return /^Bisecting: \d+ revisions? left to test after this/m.test(message);
}

/**
 * Whether git has checked out a commit for testing, which it does once it knows a bad and a good
 * commit. Until then HEAD is only where the search started, and a mark may name any commit.
 */
export function testsACommit(status: Pick<BisectStatus, "badCommit" | "goodCommits">): boolean {
  return status.badCommit !== null && status.goodCommits.length > 0;
}

/** The script `bisect_run` gets, or null when there is nothing to run. */
export function scriptToRun(text: string): string | null {
  const script = text.trim();
  return script === "" ? null : script;
}

/** The script field starts empty: a typed path must not be appended to an example command. */
export const DEFAULT_SCRIPT = "";
export const RUNNING_TEXT = "Running automated bisect script…\n";

export interface VerdictButton {
  decision: BisectDecision;
  label: string;
  title: string;
  icon: "check" | "close" | null;
  tone: "good" | "bad" | "skip";
}

export const VERDICTS: readonly VerdictButton[] = [
  { decision: "good", label: "Mark Good", title: "Mark current commit as Good (regression not present)", icon: "check", tone: "good" },
  { decision: "bad", label: "Mark Bad", title: "Mark current commit as Bad (regression reproduced)", icon: "close", tone: "bad" },
  { decision: "skip", label: "Skip", title: "Skip testing this commit (untestable / cannot build)", icon: null, tone: "skip" },
];
