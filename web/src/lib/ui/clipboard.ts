// The clipboard: a copy that cannot be made (no permission, no clipboard) is not worth a message.
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // Callers show nothing on failure.
  }
}
