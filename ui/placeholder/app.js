// Placeholder interface: one command through the bridge, one event listener.
// Both outcomes are also written to the interface log so that a run without a
// screen can see them.
const { invoke, listen } = window.__OLV_IPC__;

const show = (id, text) => {
  document.getElementById(id).textContent = text;
};

const log = (message) => invoke('add_log', { message }).catch(() => {});

listen('onModelStatus', ({ payload }) => {
  show('status', JSON.stringify(payload));
  log(`event onModelStatus: ${JSON.stringify(payload)}`);
});

invoke('get_model_unload_time')
  .then((seconds) => {
    show('answer', `${seconds} s`);
    log(`answer get_model_unload_time: ${JSON.stringify(seconds)}`);
  })
  .catch((error) => {
    show('answer', `error: ${JSON.stringify(error)}`);
    log(`error get_model_unload_time: ${JSON.stringify(error)}`);
  });
