import { describe, expect, it } from "vitest";
import { bodyCollapsible, effectivePair, listHeight, signatureBadge, signatureLine } from "./details";

const sig = (status: string, isSigned = true, signer: string | null = null, key: string | null = null) => ({ isSigned, status, signer, key });

describe("commit panel rules", () => {
  it.each([
    ["two short lines", "a\nb", false],
    ["three lines", "a\nb\nc", true],
    ["141 characters", "x".repeat(141), true],
    ["140 characters", "x".repeat(140), false],
    ["trailing blank lines", "a\nb\n\n\n", false],
  ])("%s", (_n, body, want) => expect(bodyCollapsible(body)).toBe(want));

  it.each([
    ["good", { mark: "✓", label: "Verified", title: "Cryptographically verified signature\nSigner: Ann\nKey ID: K1" }],
    ["bad", { mark: "✕", label: "Invalid", title: "Invalid cryptographic signature\nSigner: Ann\nKey ID: K1" }],
    ["expired_key", { mark: "?", label: "Unverified", title: "Signature key is expired\nSigner: Ann\nKey ID: K1" }],
    ["odd", { mark: "?", label: "Unverified", title: "Signature status: odd\nSigner: Ann\nKey ID: K1" }],
  ])("badge for %s", (s, want) => expect(signatureBadge(sig(s, true, "Ann", "K1"))).toEqual(want));
  it("no badge without a signature", () => {
    expect(signatureBadge(null)).toBeNull();
    expect(signatureBadge(sig("none"))).toBeNull();
  });
  it.each([
    [sig("good", true, "Ann"), { label: "Verified signature · Ann", tone: "good", title: "Ann" }],
    [sig("revoked"), { label: "Signing key revoked", tone: "bad", title: "" }],
    [sig("unverifiable", true, null, "K"), { label: "Signed — can't verify (key not available)", tone: "warn", title: "K" }],
    [sig("mystery"), { label: "mystery", tone: "warn", title: "" }],
    [sig("none", false), null],
  ])("line for %o", (s, want) => expect(signatureLine(s)).toEqual(want));
  it.each([
    [130, 500, 450],
    [130, -500, 60],
    [130, 20, 150],
  ])("list height %i moved %i", (h, dy, want) => expect(listHeight(h, dy)).toBe(want));
  it.each([
    [130, 1000, 600],
    [130, 400, 530],
    [130, -500, 60],
  ])("stash list height %i moved %i", (h, dy, want) => expect(listHeight(h, dy, 600)).toBe(want));
});

describe("comparison pair", () => {
  const A = "a".repeat(40);
  const B = "b".repeat(40);
  it("labels follow their ids through a swap", () => {
    expect(effectivePair(A, B, false, "main", null)).toEqual({ from: A, to: B, fromText: "main", toText: "bbbbbbbb", key: `${A}..${B}` });
    expect(effectivePair(A, B, true, "main", null)).toEqual({ from: B, to: A, fromText: "bbbbbbbb", toText: "main", key: `${B}..${A}` });
  });
  it("short ids stay whole", () => expect(effectivePair("abc", "d", false).fromText).toBe("abc"));
});
