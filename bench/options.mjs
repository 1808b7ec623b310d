// The command-line options of the benchmark scripts: `--name value` pairs and bare `--name` flags.

export function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

export const flag = (name) => process.argv.includes(name);
