export async function seed(_p: unknown) { throw new Error("not yet"); }
