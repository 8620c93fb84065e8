#pragma once
// The data link by which a detail table dataset follows its master
// (qbtable_master.cpp). Owned by the detail; main thread only.
#include "DataSet/dsdatalink.h"
#include "client/qbtable.h"

class TqbTable::MasterLink : public dataset::DataLink {
 public:
  explicit MasterLink(TqbTable& detail) : detail_(detail) {}

 protected:
  void ActiveChanged() override { detail_.MasterChanged(); }
  void DataSetChanged() override { detail_.MasterChanged(); }
  void DataSetScrolled(int) override { detail_.MasterChanged(); }
  void LayoutChanged() override { detail_.MasterChanged(); }
  // A field edited in the master counts once the master's record is posted
  // (which changes the data set); the whole record changing counts at once.
  void RecordChanged(dataset::Field* field) override {
    if (field == nullptr) detail_.MasterChanged();
  }

 private:
  TqbTable& detail_;
};
