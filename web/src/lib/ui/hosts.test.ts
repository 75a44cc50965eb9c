import { describe, expect, it } from "vitest";
import { providerForHost, providerForRemote, providerForRemotes, remoteHost } from "./hosts";

describe("remoteHost", () => {
  it.each<[string, string | null]>([
    ["https://user:secret@Git.Example.COM:8443/group/project.git", "git.example.com"],
    ["http://example.org/a", "example.org"],
    ["HTTPS://GitHub.com/o/r", "github.com"],
    ["  https://github.com/o/r  ", "github.com"],
    ["git@gitlab.com:group/project.git", "gitlab.com"],
    ["gitlab.com:group/project.git", "gitlab.com"],
    ["ssh://git@Host.Example:2222/srv/repo.git", "host.example"],
    ["ssh://host.example/srv/repo.git", "host.example"],
    ["/home/u/repos/project.git", null],
    ["", null],
    ["   ", null],
    ["relative/path", null],
  ])("%j gives %j", (url, host) => {
    expect(remoteHost(url)).toBe(host);
  });
});

describe("providerForHost", () => {
  const custom = [
    { host: " Code.Corp.Example ", provider: "GitLab " },
    { host: "gitlab.com", provider: "enterprise" },
    { host: "code.corp.example", provider: "github" },
  ];
  it.each<[string | null, string | null]>([
    ["code.corp.example", "gitlab"],
    ["CODE.corp.example ", "gitlab"],
    ["gitlab.com", "github"],
    ["github.com", "github"],
    ["other.example", null],
    ["", null],
    ["  ", null],
    [null, null],
  ])("%j with custom hosts gives %j", (host, provider) => {
    expect(providerForHost(host, custom)).toBe(provider);
  });

  it.each([
    ["github.com", "github"],
    ["GitLab.com", "gitlab"],
    ["example.com", null],
  ])("%j without custom hosts gives %j", (host, provider) => {
    expect(providerForHost(host)).toBe(provider);
  });
});

describe("providerForRemote(s)", () => {
  it("prefers the remote's host field over its URL", () => {
    expect(providerForRemote({ url: "https://github.com/o/r", host: "gitlab.com" })).toBe("gitlab");
    expect(providerForRemote({ url: "https://github.com/o/r", host: null })).toBe("github");
    expect(providerForRemote({ url: "/srv/r.git", host: null })).toBeNull();
  });

  it("takes the first remote that has a provider", () => {
    const remotes = [{ url: "/srv/r.git" }, { url: "git@gitlab.com:g/p.git" }, { url: "https://github.com/o/r" }];
    expect(providerForRemotes(remotes)).toBe("gitlab");
    expect(providerForRemotes([{ url: "/srv/r.git" }])).toBeNull();
    expect(providerForRemotes([])).toBeNull();
  });
});
