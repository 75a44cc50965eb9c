// The one text a failure shows on the page: the backend rejects with its text unchanged, and a
// fault of the page's own shows its message, never a class name in front of it.

/** The error text of a failed call or of a thrown error. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
