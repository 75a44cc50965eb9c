import { describe, expect, it } from "vitest";
import type { Settings } from "../ipc/types";
import { applyGeneral, generalFields, leadingWholeNumber, type GeneralFields } from "./settingsform";

describe("leadingWholeNumber", () => {
  it.each([
    ["14", 14],
    ["  14  ", 14],
    ["14px", 14],
    ["12.5", 12],
    ["+9", 9],
    ["-3", -3],
    ["", null],
    ["   ", null],
    ["px14", null],
    ["- 4", null],
    ["99999999999999999999", null],
  ])("%j → %j", (text, n) => expect(leadingWholeNumber(text)).toBe(n));
});

const stored: Settings = {
  defaultCloneDir: "/src",
  diffFontSize: 15,
  autoOpenLast: false,
  autoFetch: true,
  autoFetchIntervalMinutes: 10,
  editor: "vim",
  advancedWorkingTree: true,
  autoCheckUpdates: false,
  accounts: [{ host: "github.com", username: "octo" }],
  identities: [{ label: "work", name: "W", email: "w@x" }],
  customHosts: [{ host: "git.corp", provider: "gitlab" }],
};

describe("generalFields", () => {
  it("shows the stored values", () => {
    expect(generalFields(stored)).toEqual({
      cloneDir: "/src",
      diffFontSize: "15",
      editor: "vim",
      autoOpenLast: false,
      autoFetch: true,
      fetchInterval: "10",
      advancedWorkingTree: true,
      autoCheckUpdates: false,
    });
  });

  it("shows the defaults for absent or null values", () => {
    expect(generalFields({ autoFetchIntervalMinutes: null })).toEqual({
      cloneDir: "",
      diffFontSize: "",
      editor: "",
      autoOpenLast: true,
      autoFetch: true,
      fetchInterval: "3",
      advancedWorkingTree: false,
      autoCheckUpdates: true,
    });
  });
});

describe("applyGeneral", () => {
  const fields = (over: Partial<GeneralFields>): GeneralFields => ({ ...generalFields(stored), ...over });

  it.each([
    ["7", null],
    ["8", 8],
    ["32", 32],
    ["33", null],
    [" 14 ", 14],
    ["14px", 14],
    ["", null],
    ["0", null],
  ])("diff font size %j saves %j", (text, size) => {
    expect(applyGeneral(stored, fields({ diffFontSize: text })).diffFontSize).toBe(size);
  });

  it.each([
    ["0", 3],
    ["1", 1],
    ["60", 60],
    ["61", 3],
    ["", 3],
    ["soon", 3],
    ["5 minutes", 5],
  ])("fetch interval %j saves %j", (text, minutes) => {
    expect(applyGeneral(stored, fields({ fetchInterval: text })).autoFetchIntervalMinutes).toBe(minutes);
  });

  it.each([
    ["   ", null],
    ["  /home/u/src  ", "/home/u/src"],
  ])("clone folder and editor %j save %j", (text, value) => {
    const saved = applyGeneral(stored, fields({ cloneDir: text, editor: text }));
    expect(saved.defaultCloneDir).toBe(value);
    expect(saved.editor).toBe(value);
  });

  it("keeps the lists of the current settings and takes the checkboxes", () => {
    const current = { ...stored, accounts: [...(stored.accounts ?? []), { host: "gitlab.com", username: "new" }] };
    const saved = applyGeneral(current, fields({ autoOpenLast: true, autoFetch: false, advancedWorkingTree: false, autoCheckUpdates: true }));
    expect(saved.accounts).toBe(current.accounts);
    expect(saved.identities).toBe(stored.identities);
    expect(saved.customHosts).toBe(stored.customHosts);
    expect([saved.autoOpenLast, saved.autoFetch, saved.advancedWorkingTree, saved.autoCheckUpdates]).toEqual([true, false, false, true]);
  });

  it("saves the interval typed while background fetch is off", () => {
    expect(applyGeneral(stored, fields({ autoFetch: false, fetchInterval: "25" })).autoFetchIntervalMinutes).toBe(25);
  });
});
