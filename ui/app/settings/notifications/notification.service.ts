import { Injectable, computed, inject, signal } from '@angular/core';
import { PreferenceStore } from '../../shell';
import { NOTIFICATION_WORKSPACE } from './notification-workspace';
import { MUTED_KINDS_KEY, mergeFeed, nextMuted, readAtKey, type AppNotification } from './notifications.logic';

const isKindList = (value: unknown): value is string[] => Array.isArray(value) && value.every((k) => typeof k === 'string');
const isMarker = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value) && value >= 0;

/**
 * The feed of run outcomes and cloud events the bell shows, kept in memory only; the read marker (per owner)
 * and the muted kinds are stored as layout values.
 */
@Injectable({ providedIn: 'root' })
export class NotificationService {
  private readonly preferences = inject(PreferenceStore);
  private readonly workspace = inject(NOTIFICATION_WORKSPACE);

  private readonly feedState = signal<readonly AppNotification[]>([]);
  private readonly readAtState = signal(this.loadReadAt());
  private readonly mutedState = signal<readonly string[]>(this.preferences.load(MUTED_KINDS_KEY, [] as string[], isKindList));

  readonly feed = this.feedState.asReadonly();
  readonly readAt = this.readAtState.asReadonly();
  readonly muted = this.mutedState.asReadonly();
  readonly unread = computed(() => {
    const marker = this.readAtState();
    return this.feedState().filter((n) => n.at > marker);
  });
  readonly unreadCount = computed(() => this.unread().length);
  readonly hasUnreadProblem = computed(() => this.unread().some((n) => n.tone === 'error'));

  add(items: readonly AppNotification[]): void {
    const next = mergeFeed(this.feedState(), items, this.mutedState());
    if (next) this.feedState.set(next);
  }

  addOne(item: AppNotification): void {
    this.add([item]);
  }

  /** Everything up to now counts as read, so an event that arrives later with an earlier time is read too. */
  markAllRead(): void {
    const newest = this.feedState().reduce((max, n) => Math.max(max, n.at), 0);
    const marker = Math.max(this.readAtState(), newest, Date.now());
    this.readAtState.set(marker);
    this.preferences.save(readAtKey(this.workspace.ownerId()), marker);
  }

  dismiss(id: string): void {
    this.feedState.update((feed) => feed.filter((n) => n.id !== id));
  }

  /** After an owner switch: an empty feed and the new owner's marker (0 when none is stored). */
  resetForOwner(): void {
    this.feedState.set([]);
    this.readAtState.set(this.loadReadAt());
  }

  isMuted(kind: string): boolean {
    return this.mutedState().includes(kind);
  }

  /** Mutes one of the mutable kinds, or unmutes any kind; items already in the feed stay. */
  setMuted(kind: string, muted: boolean): void {
    const next = nextMuted(this.mutedState(), kind, muted);
    if (!next) return;
    this.mutedState.set(next);
    this.preferences.save(MUTED_KINDS_KEY, next);
  }

  private loadReadAt(): number {
    return this.preferences.load(readAtKey(this.workspace.ownerId()), 0, isMarker);
  }
}
