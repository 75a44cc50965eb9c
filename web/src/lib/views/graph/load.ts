// One walk over the pages a view needs: each start that is neither fresh nor in flight is asked
// for in turn, each answer awaited before the next request.
import type { GraphPage } from "../../ipc/types";
import { pagesFor, PAGE_SIZE } from "./geometry";
import type { PageCache } from "./pages";

export type FetchPage = (repo: string, start: number, count: number) => Promise<GraphPage>;

export interface WalkEvents {
  stored(): void;
  failed(error: unknown): void;
}

export async function walkPages(cache: PageCache, first: number, last: number, fetch: FetchPage, events: WalkEvents): Promise<void> {
  for (const start of pagesFor(first, last)) {
    const ticket = cache.claim(start);
    if (!ticket) continue;
    try {
      const page = await fetch(ticket.repo, start, PAGE_SIZE);
      if (cache.accept(ticket, page)) events.stored();
    } catch (error) {
      if (ticket.repo === cache.repo && ticket.generation === cache.generation) events.failed(error);
      cache.release(ticket);
    }
  }
}
