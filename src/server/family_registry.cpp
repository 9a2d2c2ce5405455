#include "server/family_registry.h"

#include "model/model.h"

FamilyRegistry::FamilyRegistry()
    : rows_{
          {swTolvex, &tolvex_},
          {swMereth, &mereth_},
          {swBrenfo, &brenfo_},
          {swSaldin, &saldin_},
      } {}

SwitcherFamily& FamilyRegistry::FamilyFor(int switcherType) {
    for (const Row& row : rows_)
        if (row.type == switcherType) return *row.family;
    return passThrough_;
}

void FamilyRegistry::Replace(int switcherType, SwitcherFamily* family) {
    for (Row& row : rows_) {
        if (row.type == switcherType) {
            row.family = family;
            return;
        }
    }
    rows_.push_back({switcherType, family});
}

SwitcherFamily& ConfiguredFamily::current() const { return registry_.FamilyFor(model_.settings.SwitcherType); }

void ConfiguredFamily::SimulateClientMessage(Model& model, Ports& io, const QByteArray& message) {
    registry_.FamilyFor(swTolvex).SimulateClientMessage(model, io, message);
}
