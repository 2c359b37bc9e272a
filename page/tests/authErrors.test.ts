import { describe, expect, it } from "vitest";
import { authErrorMessage } from "../src/authErrors";

describe("authErrorMessage", () => {
  it.each([
    ["Invalid login credentials", "E-posta veya parola hatalı."],
    ["AuthApiError: Invalid login credentials (400)", "E-posta veya parola hatalı."],
    ["Email not confirmed", "Önce e-posta adresinizi doğrulayın."],
    ["User already registered", "Bu e-posta adresi zaten kayıtlı."],
    // The tests run in order: the first contained text wins.
    ["Email not confirmed; already registered", "Önce e-posta adresinizi doğrulayın."],
    // Plain, case-sensitive substring tests.
    ["invalid login credentials", "invalid login credentials"],
    ["Failed to fetch", "Failed to fetch"],
    ["", ""],
  ])("%j is shown as %j", (serviceText, shown) => {
    expect(authErrorMessage(serviceText)).toBe(shown);
  });
});
