// The commit and comparison panels' pure rules.
import type { SignatureInfo } from "../../ipc/types";

export function bodyCollapsible(body: string): boolean {
  const t = body.trim();
  return t.split("\n").length > 2 || t.length > 140;
}

export interface Badge {
  mark: string;
  label: string;
  title: string;
}

/** The pill beside the author, from the commit details' own signature words. */
export function signatureBadge(sig: SignatureInfo | null): Badge | null {
  if (!sig || sig.status === "none") return null;
  const s = sig.status;
  const first =
    s === "good"
      ? "Cryptographically verified signature"
      : s === "bad"
        ? "Invalid cryptographic signature"
        : s === "revoked"
          ? "Signature key has been revoked"
          : s === "expired" || s === "expired_key"
            ? "Signature key is expired"
            : s === "unknown"
              ? "Signed with untrusted or unknown key"
              : `Signature status: ${s}`;
  const lines = [first];
  if (sig.signer) lines.push(`Signer: ${sig.signer}`);
  if (sig.key) lines.push(`Key ID: ${sig.key}`);
  return {
    mark: s === "good" ? "✓" : s === "bad" ? "✕" : "?",
    label: s === "good" ? "Verified" : s === "bad" ? "Invalid" : "Unverified",
    title: lines.join("\n"),
  };
}

const LINE_LABELS: Record<string, string> = {
  good: "Verified signature",
  "good-untrusted": "Good signature, key not trusted",
  bad: "BAD signature",
  expired: "Signature expired",
  "expired-key": "Signing key expired",
  revoked: "Signing key revoked",
  unverifiable: "Signed — can't verify (key not available)",
};

/** The line under the author, from `commit_signature`'s words. */
export function signatureLine(sig: SignatureInfo | null): { label: string; tone: "good" | "bad" | "warn"; title: string } | null {
  if (!sig || !sig.isSigned) return null;
  const label = (Object.hasOwn(LINE_LABELS, sig.status) ? LINE_LABELS[sig.status] : sig.status) + (sig.signer ? ` · ${sig.signer}` : "");
  const tone = sig.status === "good" ? "good" : sig.status === "bad" || sig.status === "revoked" ? "bad" : "warn";
  return { label, tone, title: [sig.signer, sig.key].filter(Boolean).join("\n") };
}

/** A comparison's effective pair and labels. */
export function effectivePair(
  fromId: string,
  toId: string,
  swapped: boolean,
  fromLabel: string | null = null,
  toLabel: string | null = null,
): { from: string; to: string; fromText: string; toText: string; key: string } {
  const label = (id: string, l: string | null) => l ?? id.slice(0, 8);
  const a = { id: fromId, text: label(fromId, fromLabel) };
  const b = { id: toId, text: label(toId, toLabel) };
  const [f, t] = swapped ? [b, a] : [a, b];
  return { from: f.id, to: t.id, fromText: f.text, toText: t.text, key: `${f.id}..${t.id}` };
}

/** The files list's height while its splitter is dragged (the stash panel's list goes to 600 px). */
export function listHeight(start: number, dy: number, max = 450): number {
  return Math.min(Math.max(start + dy, 60), max);
}
