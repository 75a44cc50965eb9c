// The toolbar's texts.
import { counted } from "../../state/plural";

/** The red dot's tooltip on the log button: errors the user has not seen in the log yet. */
export function unreadErrorsTitle(n: number): string {
  return counted(n, "unread error");
}
