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

/** The notification record. Only title, body and sound reach the desktop. */
export interface NotificationOptions {
    id?: number;
    channelId?: string;
    /** Default: the product name. */
    title?: string;
    body?: string;
    schedule?: Schedule;
    largeBody?: string;
    summary?: string;
    actionTypeId?: string;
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

export declare function sendNotification(options?: string | NotificationOptions): Promise<void>;
export declare function isPermissionGranted(): Promise<boolean>;
export declare function requestPermission(): Promise<Permission>;
