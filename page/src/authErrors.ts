// The cloud service's sign-in texts the studio words in Turkish; every other
// text is shown as it arrives.
const AUTH_TEXTS: readonly (readonly [string, string])[] = [
  ["Invalid login credentials", "E-posta veya parola hatalı."],
  ["Email not confirmed", "Önce e-posta adresinizi doğrulayın."],
  ["already registered", "Bu e-posta adresi zaten kayıtlı."],
];

export function authErrorMessage(serviceText: string): string {
  for (const [contained, shown] of AUTH_TEXTS) {
    if (serviceText.includes(contained)) return shown;
  }
  return serviceText;
}
