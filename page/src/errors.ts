// The text a flow shows for a failure: an error object's message (the cloud
// client's errors), otherwise the value itself (command and bridge texts).
export function errorText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
