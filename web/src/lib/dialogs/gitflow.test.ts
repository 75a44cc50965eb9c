import { describe, expect, it } from "vitest";
import type { GitFlowConfig } from "../ipc/types";
import { branchPreview, configToSave, fieldsFrom, flowLogTitle, kindOfBranch, tagMessageToSend, tagPlaceholder } from "./gitflow";

const config: GitFlowConfig = {
  initialized: true,
  masterBranch: "main",
  developBranch: "develop",
  featurePrefix: "feature/",
  releasePrefix: "release/",
  hotfixPrefix: "hotfix/",
  versionTagPrefix: "v",
};

describe("git-flow dialog rules", () => {
  it.each([
    [config, "feature", " login ", "feature/login"],
    [config, "release", "1.2.0", "release/1.2.0"],
    [{ ...config, hotfixPrefix: "fix-" }, "hotfix", "x", "fix-x"],
    [config, "feature", "   ", ""],
    [null, "feature", "login", ""],
  ] as const)("previews %#", (c, kind, name, expected) => {
    expect(branchPreview(c, kind, name)).toBe(expected);
  });

  it.each([
    ["feature/login", { kind: "feature", name: "login" }],
    ["release/1.2.0", { kind: "release", name: "1.2.0" }],
    ["hotfix/1.0.1", { kind: "hotfix", name: "1.0.1" }],
    ["main", null],
    ["features/x", null],
  ])("knows the kind of the checked-out branch %s", (branch, expected) => {
    expect(kindOfBranch(config, branch)).toEqual(expected);
  });

  it("takes the first prefix that matches, and no empty prefix matches everything", () => {
    expect(kindOfBranch({ ...config, releasePrefix: "feature/" }, "feature/x")).toEqual({ kind: "feature", name: "x" });
    expect(kindOfBranch({ ...config, featurePrefix: "" }, "login")).toBeNull();
  });

  it("fills the settings form with defaults for empty values, and saves trimmed values", () => {
    const fields = fieldsFrom({ ...config, featurePrefix: "", developBranch: "dev" });
    expect(fields.featurePrefix).toBe("feature/");
    expect(fields.developBranch).toBe("dev");
    expect(configToSave({ ...fields, masterBranch: " trunk ", versionTagPrefix: "  " })).toEqual({
      ...config,
      masterBranch: "trunk",
      developBranch: "dev",
      versionTagPrefix: "v",
    });
  });

  it("sends an empty tag message as none and names the placeholder after the identifier", () => {
    expect(tagMessageToSend("  ")).toBeNull();
    expect(tagMessageToSend(" Big day ")).toBe("Big day");
    expect(tagPlaceholder("")).toBe("Release version");
    expect(tagPlaceholder("1.2 ")).toBe("Release 1.2 ");
  });
});

describe("the activity log's title of a git-flow step", () => {
  it.each([
    [{ action: "init" }, "Git Flow: initialize"],
    [{ action: "start", kind: "feature", name: "login" }, "Git Flow: start feature 'login'"],
    [{ action: "finish", kind: "release", name: "1.2.0" }, "Git Flow: finish release '1.2.0'"],
  ] as const)("%j", (step, title) => expect(flowLogTitle(step)).toBe(title));
});
