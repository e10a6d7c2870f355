#pragma once

// Stand-in for the model engine until its module lands; that module then
// defines olv::model_engine::ModelEngine (default-constructible: no models
// registered, locking inside) and slots.h includes its header instead.

namespace olv::model_engine {

class ModelEngine {};

}  // namespace olv::model_engine
