// How the backend's answers arrive over the in-window bridge: every call resolves with an
// envelope, which becomes the call's value or its rejection with the backend's error text.

export type Envelope = { ok: true; value: unknown } | { ok: false; error: string };

/// The call's value, or a thrown error string (the page shows rejection values as text). The
/// shell sends the envelope as JSON text: one string crosses between the processes far faster
/// than the objects of a large answer.
export function openEnvelope(reply: unknown): unknown {
  if (typeof reply === "string") {
    try {
      reply = JSON.parse(reply);
    } catch {
      throw "the backend's answer is not valid JSON";
    }
  }
  if (typeof reply === "object" && reply !== null && "ok" in reply) {
    const r = reply as Record<string, unknown>;
    if (r.ok === true) return r.value ?? null;
    if (r.ok === false) throw typeof r.error === "string" ? r.error : String(r.error);
  }
  throw "malformed reply from the backend";
}

/// The answer of the test transport: status 200 carries the value, any other status the error
/// text as a JSON string.
export function openHttpAnswer(status: number, bodyText: string): unknown {
  let body: unknown;
  try {
    body = bodyText === "" ? null : JSON.parse(bodyText);
  } catch {
    throw status === 200 ? "malformed reply from the backend" : bodyText;
  }
  if (status === 200) return body;
  throw typeof body === "string" ? body : bodyText;
}
