// The native tooltip of what the pointer is over is drawn above everything, a menu opened there
// included: while a menu is open those elements lend it their titles, and get them back after.

/** Takes the titles of the elements under the pointer; the function returned gives them back. */
export function lendHoveredTitles(doc: Document = document): () => void {
  const lent = [...doc.querySelectorAll<HTMLElement>("[title]:hover")].map((el) => ({ el, title: el.getAttribute("title") ?? "" }));
  for (const { el } of lent) el.removeAttribute("title");
  return () => {
    // A title the page set meanwhile is newer than the one lent.
    for (const { el, title } of lent) if (!el.hasAttribute("title")) el.setAttribute("title", title);
  };
}
