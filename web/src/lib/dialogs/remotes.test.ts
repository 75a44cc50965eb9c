import { describe, expect, it } from "vitest";
import type { RemoteInfo } from "../ipc/types";
import { addTestText, cardHeadsText, editFormOf, editTestText, filterRemotes, freeSuggestions, noticeText, saveSteps, webProvider } from "./remotes";

function remote(name: string, url: string, pushUrl: string | null = null): RemoteInfo {
  return { name, url, pushUrl, scheme: "https", host: null, authUsername: null };
}

describe("web provider of a remote URL", () => {
  it.each([
    ["https://github.com/acme/tool.git", "GitHub", "https://github.com/acme/tool"],
    ["git@github.com:acme/tool.git", "GitHub", "https://github.com/acme/tool"],
    ["ssh://git@github.com/acme/tool.git", "GitHub", "https://github.com/acme/tool"],
    ["https://user@GitLab.com/group/sub/proj", "GitLab", "https://gitlab.com/group/sub/proj"],
    ["git@bitbucket.org:team/repo.git", "Bitbucket", "https://bitbucket.org/team/repo"],
    ["https://github.com", "GitHub", null],
    ["https://dev.azure.com/org/proj/_git/repo", "Azure DevOps", "https://dev.azure.com/org/proj/_git/repo"],
    ["git@ssh.dev.azure.com:v3/org/proj/repo", "Azure DevOps", null],
    ["https://git.example.com/team/repo.git", "Git", "https://git.example.com/team/repo"],
    ["git@git.example.com:team/repo.git", "Git", null],
    ["/srv/git/repo.git", "Git", null],
    ["   ", "Git", null],
  ])("%s is %s with %s", (url, name, web) => {
    expect(webProvider(url)).toMatchObject({ name, web });
  });
});

describe("filtering remotes", () => {
  const list = [
    remote("origin", "https://a.example/x.git"),
    remote("fork", "https://b.example/y.git", "git@MIRROR.example:y.git"),
    remote("up", "https://c.example/z"),
  ];
  it.each([
    ["", ["origin", "fork", "up"]],
    ["ORIG", ["origin"]],
    ["mirror", ["fork"]],
    ["example", ["origin", "fork", "up"]],
    ["nothing", []],
  ])("%j shows %j", (filter, names) => expect(filterRemotes(list, filter).map((r) => r.name)).toEqual(names));
});

describe("names suggested for a new remote", () => {
  it.each<[string[], string[]]>([
    [[], ["origin", "upstream", "backup"]],
    [["origin"], ["upstream", "backup"]],
    [
      ["Origin", "fork"],
      ["origin", "upstream", "backup"],
    ],
    [["backup", "upstream", "origin"], []],
  ])("with %j: %j", (names, free) => expect(freeSuggestions(names.map((n) => remote(n, "https://a.example/x.git")))).toEqual(free));
});

describe("test texts", () => {
  const ok = (headCount: number, defaultBranch: string | null = null) => ({ ok: true, message: "Connection successful", headCount, defaultBranch });
  it.each([
    [0, "0 remote branches."],
    [1, "1 remote branch."],
    [3, "3 remote branches."],
  ])("a card test with %i heads says %s", (n, text) => expect(cardHeadsText(n)).toBe(text));

  it.each([
    [ok(1), "Connection verified reachable! 1 branch found."],
    [ok(2, "main"), "Connection verified reachable! 2 branches found. (default: main)"],
    [{ ok: false, message: "fatal: nope", headCount: 0, defaultBranch: null }, "fatal: nope"],
  ])("the edit form says %j", (t, text) => expect(editTestText(t)).toBe(text));

  it.each([
    [ok(1, "main"), "Verified reachable! 1 branch found. (default: main)"],
    [ok(0), "Verified reachable! 0 branches found."],
  ])("the add form says %j", (t, text) => expect(addTestText(t)).toBe(text));
});

describe("notices", () => {
  it("quote the first 80 characters of git's text", () => {
    expect(noticeText("fetched", "origin", "x".repeat(100))).toBe(`Fetched remote 'origin'. ${"x".repeat(80)}`);
  });
  it.each([
    ["saved", "Saved changes for remote 'o'"],
    ["added", "Added remote 'o'"],
    ["removed", "Removed remote 'o'"],
  ] as const)("%s", (kind, text) => expect(noticeText(kind, "o")).toBe(text));
});

describe("saving an edit", () => {
  const plain = remote("origin", "https://a.example/x.git");
  const pushed = remote("origin", "https://a.example/x.git", "https://push.example/x.git");
  const same = remote("origin", "https://a.example/x.git", "https://a.example/x.git");

  it.each([
    ["no change", plain, {}, []],
    [
      "a rename and a new URL: the URL is set on the new name",
      plain,
      { name: " up ", url: "https://b.example/y.git" },
      [
        ["rename_remote", { oldName: "origin", newName: "up" }],
        ["set_remote_url", { name: "up", url: "https://b.example/y.git" }],
      ],
    ],
    [
      "a distinct push URL",
      plain,
      { distinct: true, pushUrl: " https://p.example " },
      [["set_remote_push_url", { name: "origin", pushUrl: "https://p.example" }]],
    ],
    ["an unticked push URL is cleared", pushed, { distinct: false }, [["set_remote_push_url", { name: "origin", pushUrl: null }]]],
    ["a blank push URL while ticked is cleared", pushed, { pushUrl: "  " }, [["set_remote_push_url", { name: "origin", pushUrl: null }]]],
    ["a push URL equal to the fetch URL starts unticked and is cleared", same, {}, [["set_remote_push_url", { name: "origin", pushUrl: null }]]],
  ] as const)("%s", (_, r, change, steps) => {
    const form = { ...editFormOf(r), ...change };
    expect(saveSteps(r, form)?.map((s) => [s.command, s.args])).toEqual(steps);
  });

  it.each([[{ name: "  " }], [{ url: "" }]])("does nothing with a blank field %j", (change) => {
    expect(saveSteps(plain, { ...editFormOf(plain), ...change })).toBeNull();
  });

  it("starts ticked only for a push URL that differs", () => {
    expect([editFormOf(plain).distinct, editFormOf(pushed).distinct, editFormOf(same).distinct]).toEqual([false, true, false]);
  });
});
