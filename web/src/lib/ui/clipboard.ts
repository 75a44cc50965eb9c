// The clipboard: a copy that cannot be made (no permission, no clipboard) is not worth a message.

/** Copies through a selected off-screen text field, for web views without the async clipboard. */
function copyBySelection(text: string): void {
  const field = document.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  field.style.position = "fixed";
  field.style.left = "-10000px";
  document.body.appendChild(field);
  try {
    field.select();
    document.execCommand("copy");
  } finally {
    field.remove();
  }
}

export async function copyText(text: string): Promise<void> {
  try {
    if (navigator.clipboard?.writeText) await navigator.clipboard.writeText(text);
    else copyBySelection(text);
  } catch {
    // Callers show nothing on failure.
  }
}
