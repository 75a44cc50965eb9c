// A refresh reads everything again, and most of it comes back as it was: an answer equal to the
// one shown keeps the shown object, so that nothing drawn from it is computed or drawn again.
// The answers are plain JSON values (objects, arrays, texts, numbers, booleans, null).

/** Whether two JSON values are the same, member by member. */
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((v, i) => sameValue(v, other[i]));
  }
  const ka = Object.keys(a);
  const rb = b as Record<string, unknown>;
  if (ka.length !== Object.keys(rb).length) return false;
  const ra = a as Record<string, unknown>;
  return ka.every((k) => Object.hasOwn(rb, k) && sameValue(ra[k], rb[k]));
}

/** `next`, or `shown` itself when the two are the same. */
export function kept<T>(shown: T, next: T): T {
  return sameValue(shown, next) ? shown : next;
}

/**
 * `next` with every item that equals the shown item of its key being the shown object, so that
 * a keyed list keeps the rows of what did not change; `shown` itself when nothing changed (the
 * same items in the same order).
 */
export function keptList<T>(shown: readonly T[], next: readonly T[], key: (item: T) => string): readonly T[] {
  const byKey = new Map<string, T>();
  for (const item of shown) byKey.set(key(item), item);
  let same = shown.length === next.length;
  const out = next.map((item, i) => {
    const old = byKey.get(key(item));
    if (old !== undefined && sameValue(old, item)) {
      if (old !== shown[i]) same = false;
      return old;
    }
    same = false;
    return item;
  });
  return same ? shown : out;
}
