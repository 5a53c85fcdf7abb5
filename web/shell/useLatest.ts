// A list or record read for the screen's current tab, filter or key, where only the reply to the
// latest request counts: a slower reply to an earlier tab never replaces the current one.
import { useCallback, useEffect, useRef, useState } from "react";

export interface Latest<T> {
  /** The last good reply for the current key; kept while a reload runs or after a reload failed. */
  data: T | null;
  /** The failure of the latest request, cleared by the next good reply. */
  error: unknown;
  loading: boolean;
  /** The shown data is older than a failed reload. */
  stale: boolean;
  reload: () => Promise<void>;
  /** Shows an action's own reply as the latest one: whatever is still on its way is dropped. */
  set: (data: T) => void;
}

/**
 * Reads `load()` again whenever a value of `key` changes (the old key's data is dropped then, and the
 * read waits `delayMs` for typing to pause) and on `reload()` (the data stays until the new reply).
 * Replies to anything but the latest request, replies to requests made before a `set()`, and replies
 * after unmounting, are dropped.
 */
export function useLatest<T>(load: () => Promise<T>, key: readonly unknown[], { enabled = true, delayMs = 0 }: { enabled?: boolean; delayMs?: number } = {}): Latest<T> {
  const [state, setState] = useState<{ data: T | null; error: unknown; loading: boolean }>({ data: null, error: null, loading: enabled });
  const latest = useRef(0);
  const loader = useRef(load);
  loader.current = load;

  const run = useCallback(async (fresh: boolean) => {
    const mine = ++latest.current;
    setState((s) => ({ data: fresh ? null : s.data, error: fresh ? null : s.error, loading: true }));
    try {
      const data = await loader.current();
      if (mine === latest.current) setState({ data, error: null, loading: false });
    } catch (error) {
      if (mine === latest.current) setState((s) => ({ data: s.data, error, loading: false }));
    }
  }, []);

  useEffect(() => {
    if (!enabled) return;
    const timer = delayMs > 0 ? setTimeout(() => void run(true), delayMs) : (void run(true), undefined);
    return () => {
      clearTimeout(timer);
      // Whatever is on its way now answers a key that is gone.
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter, not a node
      latest.current++;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the key's values are the dependencies, compared one by one
  }, [...key, enabled, delayMs, run]);

  const reload = useCallback(() => run(false), [run]);
  const set = useCallback((data: T) => {
    latest.current++;
    setState({ data, error: null, loading: false });
  }, []);
  return { ...state, stale: state.error !== null && state.data !== null, reload, set };
}
