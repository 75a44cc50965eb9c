// The one way the page writes "N thing(s)": a count with its word, singular for one.

/**
 * `n` with `one` for a single thing and `many` (by default `one` + "s") otherwise; `shown` is
 * the count as written (grouped digits, say) when it is not `n` as it stands.
 */
export function counted(n: number, one: string, many = `${one}s`, shown: string = String(n)): string {
  return `${shown} ${n === 1 ? one : many}`;
}
