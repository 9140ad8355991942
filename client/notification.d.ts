import type {JsonValue} from './core.js';

export type Schedule =
    | {at: {date: string; repeating?: boolean; allowWhileIdle?: boolean}}
    | {
          interval: {
              interval: {
                  year?: number; month?: number; day?: number; weekday?: number;
                  hour?: number; minute?: number; second?: number;
              };
              allowWhileIdle?: boolean;
          };
      }
    | {
          every: {
              interval: 'year' | 'month' | 'twoweeks' | 'week' | 'day' | 'hour' | 'minute' | 'second';
              count: number;
              allowWhileIdle?: boolean;
          };
      };

/** A button of a notification; `input` asks for a typed reply where the desktop offers one. */
export interface NotificationAction {
    id: string;
    title: string;
    input?: boolean;
    inputPlaceholder?: string;
}

export interface ActionType {
    id: string;
    actions: NotificationAction[];
}

/** The notification record. Title, body, sound and the actions reach the desktop. */
export interface NotificationOptions {
    id?: number;
    channelId?: string;
    /** Default: the product name. */
    title?: string;
    body?: string;
    schedule?: Schedule;
    largeBody?: string;
    summary?: string;
    /** The registered action type whose actions the notification offers. */
    actionTypeId?: string;
    /** The notification's own actions; they take the place of `actionTypeId`'s. */
    actions?: NotificationAction[];
    /** Comes back with the notification's events. */
    tag?: string;
    group?: string;
    groupSummary?: boolean;
    /** A sound name; "NSUserNotificationDefaultSoundName" is the system's default sound. */
    sound?: string;
    inboxLines?: string[];
    icon?: string;
    largeIcon?: string;
    iconColor?: string;
    attachments?: {id: string; url: string}[];
    extra?: {[key: string]: JsonValue};
    ongoing?: boolean;
    autoCancel?: boolean;
    silent?: boolean;
}

export type Permission = 'granted' | 'denied' | 'default';

export interface NotificationEvent {
    type: 'show' | 'click' | 'close' | 'error';
    id: number;
    tag: string | null;
    extra: {[key: string]: JsonValue};
    /** For click: '' for the notification itself, else the action's id. */
    action?: string;
    /** For click: the text the user typed into the reply field. */
    reply?: string;
    /** For close: 1 expired, 2 dismissed by the user, 3 closed by the shell, 4 other. */
    reason?: number;
}

export declare function onNotificationEvent(handler: (event: NotificationEvent) => void): () => void;
export declare function registerActionTypes(types: ActionType[]): Promise<void>;
export declare function sendNotification(options?: string | NotificationOptions): Promise<void>;
export declare function isPermissionGranted(): Promise<boolean>;
export declare function requestPermission(): Promise<Permission>;
