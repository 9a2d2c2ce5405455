#pragma once
// Copies one model onto another (Model::CopyFrom) for the worlds' reset
// (support/fuzz_world.h), built apart from the harnesses: a small shared
// library without the sanitizers' and the fuzzer's instrumentation, every
// symbol of it hidden but this function. Instrumented, the copy of a whole
// model cost more than an input's own work, and its coverage told the
// fuzzer nothing. Hidden, the library's own copies of the containers'
// template code never stand in for the instrumented ones the server runs.
struct Model;

__attribute__((visibility("default"))) void CopyModel(Model& to, const Model& from);
