// The page's own window, as far as the shell lets a page drive it.
import {invoke} from './core.js';
import {commands} from './names.js';

const act = (command) => async () => {
    await invoke(command);
};
const ask = (command) => () => invoke(command);

export const show = act(commands.windowShow);
export const hide = act(commands.windowHide);
export const setFocus = act(commands.windowSetFocus);
export const unminimize = act(commands.windowUnminimize);
export const title = ask(commands.windowTitle);
export const isVisible = ask(commands.windowIsVisible);
export const isFocused = ask(commands.windowIsFocused);
export const isMinimized = ask(commands.windowIsMinimized);
export const isMaximized = ask(commands.windowIsMaximized);
export const isFullscreen = ask(commands.windowIsFullscreen);
/** Physical pixels. */
export const innerSize = ask(commands.windowInnerSize);
export const outerSize = ask(commands.windowOuterSize);
export const innerPosition = ask(commands.windowInnerPosition);
export const outerPosition = ask(commands.windowOuterPosition);
export const scaleFactor = ask(commands.windowScaleFactor);
