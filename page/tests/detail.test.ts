import { describe, expect, it } from "vitest";
import { tileNumber } from "../src/views/AlbumDetailView";

describe("selection tile number", () => {
  it.each([
    [0, "01"],
    [8, "09"],
    [9, "10"],
    [98, "99"],
    [99, "100"],
  ])("position %i is %s", (index, text) => {
    expect(tileNumber(index)).toBe(text);
  });
});
