// Which host a remote lives on and which hosting provider serves it.

export type Provider = "github" | "gitlab";

export interface CustomHostLike {
  host: string;
  provider: string;
}

export interface RemoteLike {
  url: string;
  host?: string | null;
}

const URL_FORMS = [/^https?:\/\/(?:[^@/]*@)?([^/:]+)/i, /^ssh:\/\/(?:[^@/]*@)?([^/:]+)/i, /^(?:[^@/:]+@)?([^/:]+):/i];

/** The lower-cased host of a remote URL; null for anything that is not a web, ssh or scp-like URL. */
export function remoteHost(url: string): string | null {
  const text = url.trim();
  if (!text) return null;
  for (const form of URL_FORMS) {
    const m = form.exec(text);
    if (m) return m[1].toLowerCase();
  }
  return null;
}

export function providerForHost(host: string | null | undefined, customHosts: readonly CustomHostLike[] = []): Provider | null {
  const h = host?.trim().toLowerCase();
  if (!h) return null;
  for (const custom of customHosts) {
    if (custom.host.trim().toLowerCase() === h) return custom.provider.trim().toLowerCase() === "gitlab" ? "gitlab" : "github";
  }
  if (h === "github.com") return "github";
  if (h === "gitlab.com") return "gitlab";
  return null;
}

export function providerForRemote(remote: RemoteLike, customHosts: readonly CustomHostLike[] = []): Provider | null {
  return providerForHost(remote.host ? remote.host : remoteHost(remote.url), customHosts);
}

/** The first provider any of the remotes is served by, in list order. */
export function providerForRemotes(remotes: readonly RemoteLike[], customHosts: readonly CustomHostLike[] = []): Provider | null {
  for (const remote of remotes) {
    const provider = providerForRemote(remote, customHosts);
    if (provider) return provider;
  }
  return null;
}
