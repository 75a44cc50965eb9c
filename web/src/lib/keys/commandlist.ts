// The palette's list of commands, kept from one opening to the next. A repository with
// thousands of references has two commands for many of them; building them, and everything the
// palette derives from the list (lower-cased texts, the groups shown with no query), costs more
// than the opening may take, so the list is built again only when what it shows changed.
import type { RefInfo } from "../ipc/types";
import type { IconName } from "../ui/icons";
import type { PaletteCommand } from "../views/palette/palette";

const REFS = "Branches & References";
const NONE: readonly PaletteCommand[] = [];

/** What a reference's commands do. */
export interface RefRuns {
  checkout: (shortName: string) => unknown;
  jump: (targetId: string) => unknown;
}

/**
 * One reference's command. Thousands are made at once for a repository with many references and
 * kept while the palette is open and typed into, so each holds only its reference and its id:
 * the texts are made when read (the palette reads them once to lower them, then only for the
 * rows shown) and running goes through the class, not a closure of its own.
 */
class RefCommand implements PaletteCommand {
  readonly id: string;
  readonly #ref: RefInfo;
  readonly #runs: RefRuns;
  readonly #checkout: boolean;

  constructor(ref: RefInfo, runs: RefRuns, checkout: boolean) {
    this.id = `${checkout ? "checkout" : "jump"}-${ref.name}`;
    this.#ref = ref;
    this.#runs = runs;
    this.#checkout = checkout;
  }

  get label(): string {
    return `${this.#checkout ? "Checkout" : "Jump to"}: ${this.#ref.shortName}`;
  }
  get category(): string {
    return REFS;
  }
  get icon(): IconName {
    return this.#checkout || this.#ref.kind !== "tag" ? "branch" : "tag";
  }
  get hint(): string | undefined {
    return this.#checkout ? undefined : this.#ref.targetId.slice(0, 8);
  }
  run(): void {
    if (this.#checkout) void this.#runs.checkout(this.#ref.shortName);
    else void this.#runs.jump(this.#ref.targetId);
  }
}

/** The commands of the references in their order: a checkout for each local branch but HEAD's, a jump for each. */
export function refCommands(refs: readonly RefInfo[], runs: RefRuns): PaletteCommand[] {
  const out: PaletteCommand[] = [];
  for (const ref of refs) {
    if (ref.kind === "localBranch" && !ref.isHead) out.push(new RefCommand(ref, runs, true));
    out.push(new RefCommand(ref, runs, false));
  }
  return out;
}

// A command's shown texts and id. Two commands that agree on it do the same: their actions read
// the page's state when they run, and whatever else they act on is in the id.
const shownKey = (c: PaletteCommand) => `${c.id}\u0000${c.label}\u0000${c.category}\u0000${c.icon}\u0000${c.hint ?? ""}`;

/**
 * The list `head`, the references' commands, `tail`, in that order, as one array that stays the
 * same array while none of them changed: the references' commands are built once per list of
 * references (a new list comes with every reload), `head` and `tail` (a few dozen commands
 * rebuilt at each opening) count as unchanged when their ids and texts are.
 */
export class CommandList {
  #refs: readonly RefInfo[] | null = null;
  #refCommands: readonly PaletteCommand[] = NONE;
  #key = "";
  #listed: readonly PaletteCommand[] = NONE;
  #list: readonly PaletteCommand[] = [];

  list(head: readonly PaletteCommand[], refs: readonly RefInfo[] | null, tail: readonly PaletteCommand[], runs: RefRuns): readonly PaletteCommand[] {
    const fromRefs = refs === null ? NONE : this.#commandsOf(refs, runs);
    const key = `${head.map(shownKey).join("\u0001")}\u0002${tail.map(shownKey).join("\u0001")}`;
    if (key === this.#key && fromRefs === this.#listed) return this.#list;
    this.#key = key;
    this.#listed = fromRefs;
    this.#list = [...head, ...fromRefs, ...tail];
    return this.#list;
  }

  #commandsOf(refs: readonly RefInfo[], runs: RefRuns): readonly PaletteCommand[] {
    if (refs !== this.#refs) {
      this.#refs = refs;
      this.#refCommands = refCommands(refs, runs);
    }
    return this.#refCommands;
  }
}
