/*
 * Fills the settings' defaults with the compiled-in tree tables; a record that is merely
 * default-constructed does not get them from here.
 */
#include "analysis/sibilants/sibilant_config.hpp"

#include "analysis/sibilants/trained_tables.hpp"

namespace nv {

std::array<TreeEnsemble, kClassifierModels> default_classifier_trees() {
  // The position gives each ensemble its role, from presence in slot 0 to end offset in slot 4, so
  // the order must stay.
  return {trained_table_or_empty(TrainedTable::sibilant_classifier_0),
          trained_table_or_empty(TrainedTable::sibilant_classifier_1),
          trained_table_or_empty(TrainedTable::sibilant_classifier_2),
          trained_table_or_empty(TrainedTable::sibilant_classifier_3),
          trained_table_or_empty(TrainedTable::sibilant_classifier_4)};
}

ClassifierConfig default_classifier_config() {
  ClassifierConfig c;
  c.models = default_classifier_trees();
  return c;
}

SibilantConfig default_sibilant_config() {
  SibilantConfig c;
  c.classifier_cfg = default_classifier_config();
  c.frame_model = trained_table_or_empty(TrainedTable::sibilant_frame_model);
  return c;
}

}  // namespace nv
