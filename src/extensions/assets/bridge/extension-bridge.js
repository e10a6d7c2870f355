/*
 * Extension bridge: how an extension page, shown in a frame of the main
 * window, talks to the application. Requests are posted to the parent window
 * and answered by exactly one "bridge-response"; the host also sends
 * "bridge-event" messages (readiness, theme, chat stream, upload progress).
 * Loading this classic script defines window.olvExtensionBridge.
 */
(function () {
  'use strict';

  if (window.olvExtensionBridge) return;

  var MARKER = '__olvExtensionBridge';
  var READY_FALLBACK_MS = 1200;
  var REQUEST_TIMEOUT_MS = 15000;
  var STREAM_TIMEOUT_MS = 15 * 60 * 1000;
  var TOKEN_PREFIX = '--olv-extension-';
  var UNKNOWN_ERROR = 'unknown extension bridge error';

  function pageExtensionId() {
    try {
      var url = new URL(window.location.href);
      var fromQuery = url.searchParams.get('extensionId');
      if (fromQuery && fromQuery.trim()) return fromQuery.trim();
      var first = url.pathname.split('/').filter(function (s) { return s.length > 0; })[0];
      if (first) return first;
    } catch (e) {
      // An address that does not parse names no extension.
    }
    return 'unknown-extension';
  }

  var extensionId = pageExtensionId();
  var nextRequestId = 1;
  var pending = new Map();   // requestId -> { resolve, reject, timer }
  var streams = new Map();   // requestId -> { onToken, onSummarizationNeeded }
  var listeners = new Map(); // event name -> Set of callbacks
  var queued = [];
  var hostReady = false;     // requests go out at once
  var appReadySeen = false;
  var themeState = null;
  var themeCallbacks = new Set();

  function now() { return new Date().toISOString(); }

  function post(message) {
    message[MARKER] = true;
    window.parent.postMessage(message, '*');
  }

  // The page's own reports: sent at once, never queued, failures ignored.
  function postEvent(event, payload) {
    try {
      post({ kind: 'bridge-event', event: event, payload: payload });
    } catch (e) {
      // Nothing to report to.
    }
  }

  // ---- Errors -----------------------------------------------------------

  var DIRECT_KEYS = ['message', 'error', 'reason', 'description', 'details', 'code'];
  var NESTED_KEYS = ['error', 'cause', 'details', 'payload'];

  function findMessage(value, depth) {
    if (typeof value === 'string') return value.trim() || null;
    if (!value || typeof value !== 'object' || depth > 8) return null;
    var i;
    for (i = 0; i < DIRECT_KEYS.length; i++) {
      var text = value[DIRECT_KEYS[i]];
      if (typeof text === 'string' && text.trim()) return text.trim();
    }
    for (i = 0; i < NESTED_KEYS.length; i++) {
      var inner = value[NESTED_KEYS[i]];
      if (inner && typeof inner === 'object') {
        var found = findMessage(inner, depth + 1);
        if (found) return found;
      }
    }
    return null;
  }

  function messageOf(value) {
    if (typeof value === 'string') return value.trim() || UNKNOWN_ERROR;
    var found = findMessage(value, 0);
    if (found) return found;
    if (value && typeof value === 'object') {
      try {
        var json = JSON.stringify(value);
        if (json && json !== '{}') return json;
      } catch (e) {
        // Not serialisable: fall through to its text.
      }
    }
    return String(value);
  }

  function toBridgeError(value) {
    if (value instanceof Error) return value;
    var error = new Error(messageOf(value));
    error.name = 'ExtensionBridgeError';
    if (value && typeof value === 'object') {
      error.bridgeError = value;
      error.cause = value;
    }
    return error;
  }

  // ---- Requests ---------------------------------------------------------

  function flushQueue() {
    hostReady = true;
    var waiting = queued;
    queued = [];
    waiting.forEach(send);
  }

  function send(message) {
    try {
      post(message);
    } catch (e) {
      settle(message.requestId, false, undefined, e);
    }
  }

  function settle(requestId, ok, result, error) {
    var entry = pending.get(requestId);
    if (!entry) return;
    pending.delete(requestId);
    streams.delete(requestId);
    clearTimeout(entry.timer);
    if (ok) entry.resolve(result);
    else entry.reject(toBridgeError(error));
  }

  // Starts a request; returns its id and its promise.
  function request(kind, fields, timeoutMs) {
    var requestId = nextRequestId++;
    var message = { kind: kind, requestId: requestId, extensionId: extensionId };
    Object.keys(fields).forEach(function (key) { message[key] = fields[key]; });
    var promise = new Promise(function (resolve, reject) {
      var timer = setTimeout(function () {
        settle(requestId, false, undefined, "extension bridge request timeout for '" + kind + "'");
      }, timeoutMs);
      pending.set(requestId, { resolve: resolve, reject: reject, timer: timer });
    });
    if (hostReady) send(message);
    else queued.push(message);
    return { requestId: requestId, promise: promise };
  }

  function invoke(command, args) {
    return request('invoke', { command: command, args: args == null ? {} : args }, REQUEST_TIMEOUT_MS).promise;
  }

  function invokeNative(functionName, args) {
    return request('invoke-native', { function: functionName, args: args == null ? {} : args }, REQUEST_TIMEOUT_MS).promise;
  }

  function streamChat(chatRequest, handlers) {
    var thread = chatRequest && chatRequest.thread;
    if (!thread || typeof thread !== 'object') {
      return Promise.reject(toBridgeError("streamChat requires a 'thread' object"));
    }
    var started = request('stream-chat', {
      thread: thread,
      prompt: chatRequest.prompt == null ? '' : chatRequest.prompt,
      extraOptions: chatRequest.extraOptions === undefined ? null : chatRequest.extraOptions,
      withDocuments: chatRequest.withDocuments === undefined ? null : chatRequest.withDocuments
    }, STREAM_TIMEOUT_MS);
    if (pending.has(started.requestId)) {
      streams.set(started.requestId, {
        onToken: handlers && handlers.onToken,
        onSummarizationNeeded: handlers && handlers.onSummarizationNeeded
      });
    }
    return started.promise;
  }

  // ---- Events -----------------------------------------------------------

  function on(event, callback) {
    if (typeof callback !== 'function') return function () {};
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(callback);
    return function () { off(event, callback); };
  }

  function off(event, callback) {
    var set = listeners.get(event);
    if (!set) return;
    set.delete(callback);
    if (set.size === 0) listeners.delete(event);
  }

  function callSafely(callback, value) {
    try {
      callback(value);
    } catch (e) {
      console.error('extension bridge event callback failed', e);
    }
  }

  function streamCallback(payload, name) {
    if (!payload || typeof payload !== 'object') return null;
    var stream = streams.get(payload.requestId);
    return stream && typeof stream[name] === 'function' ? stream[name] : null;
  }

  function handleEvent(event, payload) {
    if (event === 'app:ready') {
      if (!appReadySeen) {
        appReadySeen = true;
        flushQueue();
        postEvent('bridge:script-loaded-v2', {
          phase: 'app-ready-ack-v2', extensionId: extensionId, href: window.location.href, timestamp: now()
        });
      }
    } else if (event === 'theme:changed') {
      themeState = normalizeTheme(payload);
      applyHostThemeClasses(themeState);
      var state = themeState;
      themeCallbacks.forEach(function (cb) { callSafely(cb, state); });
    } else if (event === 'stream-chat-token') {
      var onToken = streamCallback(payload, 'onToken');
      if (onToken) callSafely(onToken, payload.token);
    } else if (event === 'stream-chat-summarization-needed') {
      var onSummary = streamCallback(payload, 'onSummarizationNeeded');
      if (onSummary) callSafely(onSummary, payload.info);
    }
    var set = listeners.get(event);
    if (set) Array.from(set).forEach(function (cb) { callSafely(cb, payload); });
  }

  window.addEventListener('message', function (event) {
    if (event.source !== window.parent) return;
    var data = event.data;
    if (!data || typeof data !== 'object' || data[MARKER] !== true) return;
    if (data.kind === 'bridge-response') {
      var error = data.error;
      var empty = error === undefined || error === null || error === '';
      settle(data.requestId, data.ok === true, data.result, empty ? UNKNOWN_ERROR : error);
    } else if (data.kind === 'bridge-event') {
      handleEvent(data.event, data.payload);
    }
  });

  // ---- Theme ------------------------------------------------------------

  function isDark(value) { return typeof value === 'string' && value.toLowerCase() === 'dark'; }

  function normalizeTheme(payload) {
    var p = payload && typeof payload === 'object' ? payload : {};
    var effectiveSource = p.effectiveTheme != null ? p.effectiveTheme : p.theme;
    var effectiveTheme = isDark(effectiveSource) ? 'dark' : 'light';
    var theme = p.theme != null ? (isDark(p.theme) ? 'dark' : 'light') : effectiveTheme;
    var version = Number(p.designTokenVersion);
    if (p.designTokenVersion == null || p.designTokenVersion === '' || !version) version = 1;
    var tokens = p.designTokens && typeof p.designTokens === 'object' ? p.designTokens : {};
    return { theme: theme, effectiveTheme: effectiveTheme, designTokenVersion: version, designTokens: tokens };
  }

  function prefersDark() {
    try {
      return window.matchMedia('(prefers-color-scheme: dark)').matches;
    } catch (e) {
      return false;
    }
  }

  function inferredTheme() {
    var root = document.documentElement;
    var dark = (root && (root.classList.contains('dark') || root.getAttribute('data-theme') === 'dark')) || prefersDark();
    return normalizeTheme({ theme: dark ? 'dark' : 'light' });
  }

  function getTheme() { return themeState || inferredTheme(); }

  function applyHostThemeClasses(state) {
    var s = state || getTheme();
    var dark = s.effectiveTheme === 'dark';
    var root = document.documentElement;
    if (!root) return;
    root.setAttribute('data-theme', s.effectiveTheme);
    root.classList.toggle('dark', dark);
    var body = document.body;
    if (body) {
      body.classList.toggle('dark', dark);
      body.classList.toggle('light', !dark);
    } else {
      document.addEventListener('DOMContentLoaded', function () { applyHostThemeClasses(s); }, { once: true });
    }
    var tokens = s.designTokens || {};
    Object.keys(tokens).forEach(function (name) {
      if (name.indexOf(TOKEN_PREFIX) === 0 && tokens[name] != null) root.style.setProperty(name, String(tokens[name]));
    });
  }

  function onThemeChanged(callback) {
    if (typeof callback !== 'function') throw new Error('onThemeChanged requires a callback');
    themeCallbacks.add(callback);
    callSafely(callback, getTheme());
    return function () { themeCallbacks.delete(callback); };
  }

  // ---- The page's object ------------------------------------------------

  function uploadFile(args, options) {
    var callArgs = {};
    var source = args && typeof args === 'object' ? args : {};
    Object.keys(source).forEach(function (key) { callArgs[key] = source[key]; });
    var given = typeof source.progressId === 'string' ? source.progressId.trim() : '';
    var progressId = given || 'filesystem-upload-' + Date.now() + '-' + nextRequestId;
    callArgs.progressId = progressId;
    var stop = null;
    if (options && typeof options.onProgress === 'function') {
      var onProgress = options.onProgress;
      stop = on('filesystem-upload-progress', function (payload) {
        if (payload && payload.progressId === progressId) onProgress(payload);
      });
    }
    var done = function () { if (stop) stop(); };
    return invoke('filesystem_upload_file', callArgs).then(
      function (result) { done(); return result; },
      function (error) { done(); throw error; });
  }

  window.olvExtensionBridge = {
    invoke: invoke,
    invokeNative: invokeNative,
    on: on,
    off: off,
    getAppInfo: function () { return invoke('get_app_info'); },
    addLog: function (message, metadata) {
      return invoke('host_add_log', { message: message, metadata: metadata == null ? {} : metadata });
    },
    listDir: function (args) { return invoke('filesystem_list_dir', args); },
    getFile: function (args) { return invoke('filesystem_get_file', args); },
    getDownloadLinkFile: function (args) { return invoke('filesystem_get_download_link_file', args); },
    deleteFile: function (args) { return invoke('filesystem_delete_file', args); },
    uploadFile: uploadFile,
    getTheme: getTheme,
    onThemeChanged: onThemeChanged,
    applyHostThemeClasses: applyHostThemeClasses,
    streamChat: streamChat
  };

  window.addEventListener('error', function (event) {
    postEvent('bridge:window-error', {
      extensionId: extensionId,
      message: event.message,
      filename: event.filename,
      lineno: event.lineno,
      colno: event.colno,
      timestamp: now()
    });
  });

  window.addEventListener('unhandledrejection', function (event) {
    var reason = event.reason;
    var text = reason && typeof reason === 'object' && 'message' in reason ? String(reason.message) : String(reason);
    postEvent('bridge:unhandled-rejection', { extensionId: extensionId, reason: text, timestamp: now() });
  });

  // Requests wait for the host's "app:ready", but never longer than this.
  setTimeout(flushQueue, READY_FALLBACK_MS);

  postEvent('bridge:script-loaded-v2', {
    phase: 'immediate', extensionId: extensionId, href: window.location.href, timestamp: now()
  });
})();
