import { describe, expect, it } from "vitest";
import { extractIdTokens, matchManualIds, normalizeId, type MatchablePhoto } from "../src/matching/manualIds";

function photo(id: string, filename: string, baseFilename?: string | null): MatchablePhoto {
  return { id, filename, baseFilename: baseFilename === undefined ? filename.replace(/\.[^.]*$/, "") : baseFilename };
}

// Compact view of a result: tokens, matches as "token=photoId/type",
// ambiguities as "token:id,id".
function summary(text: string, photos: MatchablePhoto[]) {
  const r = matchManualIds(text, photos);
  return {
    inputs: r.inputs,
    matches: r.matches.map((m) => `${m.input}=${m.candidate.id}/${m.matchType}`),
    missing: r.missing,
    ambiguous: r.ambiguous.map((a) => `${a.input}:${a.candidates.map((c) => c.id).join(",")}`),
  };
}

describe("normalizeId", () => {
  it.each([
    ["dsc_0847.jpg", "DSC0847"],
    ["DSC-0847", "DSC0847"],
    ["  847.cr3 \t", "847"],
    ["Düğün 12", "DN12"],
    ["IMG_1.CR3.JPG", "IMG1CR3"],
    ["IMG_1.cr3.jpg", "IMG1CR3"],
    ["photo.JpEg", "PHOTO"],
    ["x.X3F", "X"],
    ["IMG.JPG", "IMG"],
    [".jpg", ""],
    ["a.tiff", "ATIFF"],
    // A dotless ı is not an ASCII i: the extension stays and only its letter goes.
    ["dsc_1.heıc", "DSC1HEC"],
    // Every ECMAScript white space and line terminator around the text.
    ["\u00a0\ufeff\u2003\u2028 847.ARW\u2029\u3000\r\n\v\f", "847"],
    // The extension goes first, then the blank before it.
    ["847 .jpg", "847"],
    ["847 jpg", "847JPG"],
    ["şğüöçİı7e8a0101", "7E8A0101"],
    ["", ""],
  ])("%j → %j", (input, expected) => {
    expect(normalizeId(input)).toBe(expected);
  });
});

describe("extractIdTokens", () => {
  it.each([
    ["", []],
    ["12 ab ABC, x-1 IMG.JPG", []],
    ["847, 847.jpg 847", ["847"]],
    ["847\n094;7E8A0101,A1B  0094\r\n", ["847", "094", "7E8A0101", "A1B", "0094"]],
    ["DSC_0847.JPG", ["DSC0847"]],
    ["DSC-0847 dsc_0847", ["DSC0847"]],
    // One dot part at most: the rest starts a new token.
    ["a1.b2.c34", ["A1B2", "C34"]],
    // A dot not followed by a letter or digit ends the token.
    ["847. 848.", ["847", "848"]],
    // A Turkish letter splits a word.
    ["Düğün847", ["N847"]],
    ["fotoğraf123", ["RAF123"]],
    // The raw token is IMG_1.CR3 (its extension then goes); JPG has no digit.
    ["IMG_1.CR3.JPG", ["IMG1"]],
    ["№ 0847 / #0848 (0849)", ["0847", "0848", "0849"]],
  ])("%j → %j", (input, expected) => {
    expect(extractIdTokens(input)).toEqual(expected);
  });
});

describe("matchManualIds", () => {
  const two = [photo("a", "DSC_0847.JPG"), photo("b", "DSC_1847.JPG")];

  it.each([
    ["empty text", "", two, { inputs: [], matches: [], missing: [], ambiguous: [] }],
    ["no usable token", "12 ab xyz", two, { inputs: [], matches: [], missing: [], ambiguous: [] }],
    ["suffix fits two photos", "847", two, { inputs: ["847"], matches: [], missing: [], ambiguous: ["847:a,b"] }],
    ["longer suffix decides", "0847", two, { inputs: ["0847"], matches: ["0847=a/suffix"], missing: [], ambiguous: [] }],
    ["whole name is exact", "dsc_0847", two, { inputs: ["DSC0847"], matches: ["DSC0847=a/exact"], missing: [], ambiguous: [] }],
    ["unknown number", "9999", two, { inputs: ["9999"], matches: [], missing: ["9999"], ambiguous: [] }],
    [
      "exact wins over suffix",
      "847",
      [photo("s", "DSC_0847.JPG"), photo("e", "847.JPG")],
      { inputs: ["847"], matches: ["847=e/exact"], missing: [], ambiguous: [] },
    ],
    [
      "a photo is matched once",
      "847 0847",
      [photo("a", "DSC_0847.JPG")],
      { inputs: ["847", "0847"], matches: ["847=a/suffix"], missing: [], ambiguous: [] },
    ],
    [
      "names differing in separators share a key",
      "IMG0001",
      [photo("u", "IMG_0001.JPG"), photo("h", "IMG-0001.JPG")],
      { inputs: ["IMG0001"], matches: [], missing: [], ambiguous: ["IMG0001:u,h"] },
    ],
    [
      "empty base name falls back to the file name",
      "0094",
      [photo("f", "IMG_0094.JPG", "")],
      { inputs: ["0094"], matches: ["0094=f/suffix"], missing: [], ambiguous: [] },
    ],
    [
      "absent base name falls back to the file name without its extension",
      "img_0094",
      [photo("f", "IMG_0094.jpeg", null)],
      { inputs: ["IMG0094"], matches: ["IMG0094=f/exact"], missing: [], ambiguous: [] },
    ],
    [
      "base name wins over file name",
      "5555",
      [photo("x", "IMG_5555.JPG", "OTHER_1")],
      { inputs: ["5555"], matches: [], missing: ["5555"], ambiguous: [] },
    ],
    [
      "letters and digits together",
      "7E8A0101, IMG.JPG",
      [photo("c", "7E8A0101.JPG"), photo("d", "7E8A0102.JPG")],
      { inputs: ["7E8A0101"], matches: ["7E8A0101=c/exact"], missing: [], ambiguous: [] },
    ],
    [
      "a photo may be matched and stay a candidate of an ambiguity",
      "0847\n847;1234",
      two,
      { inputs: ["0847", "847", "1234"], matches: ["0847=a/suffix"], missing: ["1234"], ambiguous: ["847:a,b"] },
    ],
    [
      "Turkish letters in a photo name disappear from its key",
      "ÇİFT12",
      [photo("t", "Çift_12.jpg")],
      { inputs: ["FT12"], matches: ["FT12=t/suffix"], missing: [], ambiguous: [] },
    ],
  ])("%s", (_name, text, photos, expected) => {
    expect(summary(text, photos)).toEqual(expected);
  });

  it("keeps token order across the three lists and hands the records back unchanged", () => {
    const photos = [
      { id: "1", filename: "DSC_0001.JPG", baseFilename: "DSC_0001", previewPath: "p/1.jpg" },
      { id: "2", filename: "DSC_0002.JPG", baseFilename: "DSC_0002", previewPath: null },
      { id: "3", filename: "DSC_1002.JPG", baseFilename: "DSC_1002", previewPath: null },
    ];
    const r = matchManualIds("0002 777 002 0001", photos);
    expect(r.inputs).toEqual(["0002", "777", "002", "0001"]);
    expect(r.matches.map((m) => m.input)).toEqual(["0002", "0001"]);
    expect(r.matches[0].candidate).toBe(photos[1]);
    expect(r.matches[1].candidate).toBe(photos[0]);
    expect(r.ambiguous).toEqual([{ input: "002", candidates: [photos[1], photos[2]] }]);
    expect(r.missing).toEqual(["777"]);
  });

  it("ignores a photo with neither name", () => {
    const r = matchManualIds("847", [{ id: "z", filename: "", baseFilename: "" }]);
    expect(r).toEqual({ inputs: ["847"], matches: [], missing: ["847"], ambiguous: [] });
  });
});
