import { describe, expect, it } from "vitest";
import { remoteAccountLabel } from "./sidebar";

describe("a remote's account in the Identity section", () => {
  it.each([
    ["https", "git.example.com", "ada", "ada @ git.example.com", false],
    ["http", "git.example.com", null, "git.example.com · no account", true],
    ["ssh", "git.example.com", null, "SSH · git.example.com", false],
    ["file", null, null, "file", false],
  ])("%s on %s as %s reads %j", (scheme, host, authUsername, text, warn) => {
    expect(remoteAccountLabel({ scheme, host, authUsername })).toEqual({ text, warn });
  });
});
