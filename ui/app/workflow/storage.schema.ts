/**
 * Opening and upgrading the browser database, and the small promise wrappers over its requests. The layout
 * itself (stores, indexes, owned stores) is in storage.logic.ts.
 */
import {
  DB_NAME,
  DB_VERSION,
  LAST_UNSTAMPED_VERSION,
  OWNED_STORES,
  STORE_LAYOUT,
  stateRowUnderOwner,
  type StoreLayout,
} from './storage.logic';

/** Waits for one request; a failure rejects with the database's error, else "IndexedDB request failed.". */
export function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error('IndexedDB request failed.'));
  });
}

/**
 * Walks a cursor, calling `visit` for each row until it returns false or the rows end. A cursor failure
 * rejects with the database's error, else "IndexedDB cursor failed.".
 */
export function walkCursor(
  req: IDBRequest<IDBCursorWithValue | null>,
  visit: (cursor: IDBCursorWithValue) => boolean | void,
): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    req.onsuccess = () => {
      const cursor = req.result;
      if (!cursor) return resolve();
      let more: boolean | void;
      try {
        more = visit(cursor);
      } catch (error) {
        return reject(error);
      }
      if (more === false) resolve();
      else cursor.continue();
    };
    req.onerror = () => reject(req.error ?? new Error('IndexedDB cursor failed.'));
  });
}

/**
 * Runs `body` in one transaction and settles when the transaction has committed. An error thrown by the body
 * aborts the transaction, so nothing of it remains; a failed or aborted transaction rejects with the database's
 * error, else "IndexedDB transaction failed." or "IndexedDB transaction aborted.".
 */
export async function inTransaction<T>(
  db: IDBDatabase,
  stores: string | string[],
  mode: IDBTransactionMode,
  body: (tx: IDBTransaction) => Promise<T>,
): Promise<T> {
  const tx = db.transaction(stores, mode);
  const settled = new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error('IndexedDB transaction failed.'));
    tx.onabort = () => reject(tx.error ?? new Error('IndexedDB transaction aborted.'));
  });
  settled.catch(() => undefined);
  let result: T;
  try {
    result = await body(tx);
  } catch (error) {
    try {
      tx.abort();
    } catch {
      // Already finished or aborted by the failed request.
    }
    throw error;
  }
  await settled;
  return result;
}

/**
 * The upgrade step: every missing store and index of the current layout is created (existing ones are left as
 * they are), and when the old database predates the owner stamp (versions 1 to 11) every row of the owned
 * stores without an `ownerId` field is stamped as personal (null). A `workflow-state` store keyed by the key
 * alone (before version 14) is rebuilt keyed by owner and key, each row kept under the owner it was stamped with.
 */
export function upgradeDatabase(db: IDBDatabase, tx: IDBTransaction, oldVersion: number): void {
  let rekeyState = false;
  for (const layout of STORE_LAYOUT) {
    if (!db.objectStoreNames.contains(layout.name)) {
      createStore(db, layout);
      continue;
    }
    const store = tx.objectStore(layout.name);
    if (JSON.stringify(store.keyPath) !== JSON.stringify(layout.keyPath)) {
      rekeyState = layout.name === 'workflow-state';
      continue;
    }
    for (const index of layout.indexes) {
      if (!store.indexNames.contains(index.name)) store.createIndex(index.name, index.keyPath);
    }
  }
  if (rekeyState) rebuildStateStore(db, tx);
  if (oldVersion < 1 || oldVersion > LAST_UNSTAMPED_VERSION) return;
  // The rebuilt state store stamps its rows itself.
  for (const name of OWNED_STORES.filter((n) => !(rekeyState && n === 'workflow-state'))) {
    const cursorRequest = tx.objectStore(name).openCursor();
    cursorRequest.onsuccess = () => {
      const cursor = cursorRequest.result;
      if (!cursor) return;
      const row = cursor.value as Record<string, unknown>;
      if (typeof row === 'object' && row !== null && !('ownerId' in row)) cursor.update({ ...row, ownerId: null });
      cursor.continue();
    };
  }
}

function createStore(db: IDBDatabase, layout: StoreLayout): IDBObjectStore {
  const store = db.createObjectStore(layout.name, { keyPath: layout.keyPath });
  for (const index of layout.indexes) store.createIndex(index.name, index.keyPath);
  return store;
}

/** A key path cannot change in place: read every row, drop the store, create it anew and put the rows back. */
function rebuildStateStore(db: IDBDatabase, tx: IDBTransaction): void {
  const read = tx.objectStore('workflow-state').getAll();
  read.onsuccess = () => {
    const rows = read.result as Record<string, unknown>[];
    db.deleteObjectStore('workflow-state');
    const store = createStore(
      db,
      STORE_LAYOUT.find((l) => l.name === 'workflow-state')!,
    );
    for (const row of rows) {
      if (typeof row === 'object' && row !== null && typeof row['key'] === 'string') store.put(stateRowUnderOwner(row));
    }
  };
}

/** Opens (and when needed upgrades) the database. A failed open rejects with its error or "Could not open IndexedDB.". */
export function openStorageDatabase(factory: IDBFactory | null | undefined): Promise<IDBDatabase> {
  return new Promise<IDBDatabase>((resolve, reject) => {
    if (!factory) return reject(new Error('Could not open IndexedDB.'));
    let open: IDBOpenDBRequest;
    try {
      open = factory.open(DB_NAME, DB_VERSION);
    } catch (error) {
      return reject(error instanceof Error ? error : new Error('Could not open IndexedDB.'));
    }
    open.onupgradeneeded = (event) => {
      if (open.transaction) upgradeDatabase(open.result, open.transaction, event.oldVersion);
    };
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error ?? new Error('Could not open IndexedDB.'));
    open.onblocked = () => undefined;
  });
}
