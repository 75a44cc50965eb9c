import { describe, expect, it } from "vitest";
import { openEnvelope, openHttpAnswer } from "./envelope";

function outcome(f: () => unknown): { value?: unknown; error?: unknown } {
  try {
    return { value: f() };
  } catch (error) {
    return { error };
  }
}

describe("openEnvelope", () => {
  it.each([
    [{ ok: true, value: { a: 1 } }, { value: { a: 1 } }],
    [{ ok: true, value: null }, { value: null }],
    [{ ok: true }, { value: null }],
    [{ ok: false, error: "Command nope not found" }, { error: "Command nope not found" }],
    [{ ok: false, error: 7 }, { error: "7" }],
    [null, { error: "malformed reply from the backend" }],
    [{ value: 1 }, { error: "malformed reply from the backend" }],
    // The shell's envelope as JSON text.
    ['{"ok":true,"value":{"a":[1,"\\u2028"]}}', { value: { a: [1, "\u2028"] } }],
    ['{"ok":false,"error":"Command nope not found"}', { error: "Command nope not found" }],
    ["null", { error: "malformed reply from the backend" }],
    ['"text"', { error: "malformed reply from the backend" }],
    ["text", { error: "the backend's answer is not valid JSON" }],
  ])("%j", (reply, expected) => {
    expect(outcome(() => openEnvelope(reply))).toEqual(expected);
  });
});

describe("openHttpAnswer", () => {
  it.each([
    [200, '{"head":"main"}', { value: { head: "main" } }],
    [200, "null", { value: null }],
    [200, "", { value: null }],
    [200, "{broken", { error: "malformed reply from the backend" }],
    [400, '"Command nope not found"', { error: "Command nope not found" }],
    [400, "not json", { error: "not json" }],
    [403, '{"x":1}', { error: '{"x":1}' }],
  ])("%i %s", (status, body, expected) => {
    expect(outcome(() => openHttpAnswer(status, body))).toEqual(expected);
  });
});
