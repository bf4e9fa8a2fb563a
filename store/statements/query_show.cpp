// The statements that read a store's structure into the script variable
// of their TO clause: SHOW TEMPLATES, SHOW COLLECTIONS, SHOW TEMPLATE (and
// REVISION) and IS_SUCH_TEMPLATE. None changes the store, so none is
// refused on a read-only one.
#include "exec/values.h"
#include "store/collections/collection.h"
#include "store/query/query_parser.h"

namespace zav {

namespace {

// The script variable a caller-argument node names, or null.
Variant* OutputOf(TQueryParser* p, const QueryNode* node) {
  if (node == nullptr || node->kind != QnVariable || node->value == 0) return nullptr;
  return static_cast<Variant*>(p->VariableCell(node->value));
}

}  // namespace

int64_t TShowTemplatesStatement::Execute() {
  const QueryNode* to = parser->current->toList()->first;
  if (to == nullptr) return 0;
  if (to->kind != QnVariable || to->next != nullptr || to->subNext != nullptr) {
    (void)parser->Fail("Incorrect corvane syntax, ShowTemp");
    return 0;
  }
  TCollection* c = CurrentCollection(1);
  Variant* out = OutputOf(parser, to);
  if (c == nullptr || out == nullptr) return 0;
  return c->ShowTemplates(out);
}

int64_t TShowCollectionsStatement::Execute() {
  TCollection* c = CurrentCollection(1);
  // A TO target that names no variable of the block has nowhere to go.
  Variant* out = OutputOf(parser, parser->current->toList()->first);
  if (c == nullptr || out == nullptr) return 0;
  return c->ShowCollections(out);
}

int64_t TShowTemplateStatement::Execute() {
  TCollection* c = CurrentCollection(1);
  const QueryNode* to = parser->current->toList()->first;
  if (to == nullptr || to->kind != QnVariable || to->value == 0) {
    (void)parser->Fail("SHOW TEMPLATE / IS_SUCH_TEMPLATE: output variable missing (TO &var)");
    return 2;
  }
  QueryNode* name = parser->current->mainList.first;
  Variant* out = OutputOf(parser, to);
  if (c != nullptr && name != nullptr && out != nullptr) (void)c->ShowTemplate(name, out, existsOnly);
  return 2;
}

}  // namespace zav
