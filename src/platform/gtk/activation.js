// Runs in a script world of the shell's own in every document of every frame:
// tells the shell which document the user's clicks and key presses went to,
// so that what a navigation or download of a user's gesture may do depends on
// the origin of the document the user acted in. The page can neither run code
// in this world nor forge an event the engine marks as trusted.
(function() {
'use strict';
const handler = window.webkit.messageHandlers.brindlewick_activation;
function report(event) {
    if (event.isTrusted) {
        handler.postMessage(location.origin);
    }
}
for (const type of ['mousedown', 'click', 'auxclick', 'keydown', 'touchend']) {
    window.addEventListener(type, report, true);
}
})();
