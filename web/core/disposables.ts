// Collects what something started (listeners, timers) so one call undoes it all.
export class Disposables {
  private items: Array<() => void> = [];
  private disposed = false;

  track(dispose: () => void): () => void {
    if (this.disposed) dispose();
    else this.items.push(dispose);
    return dispose;
  }

  get isDisposed(): boolean {
    return this.disposed;
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    for (const item of this.items.splice(0).reverse()) {
      try {
        item();
      } catch {
        // one failing disposer must not keep the others alive
      }
    }
  }
}
