// Natives for output, objects, arrays and JSON text. The engine does the
// sending, running and value writing; these only read arguments and set results.
#include "pages/natives_output.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "script/engine.h"
#include "script/run_checks.h"

namespace {

CScriptValue* arg(CScriptValue* scope, const char* name) {
  return scope->child_or_new(name)->value;
}

CScriptValue* self_of(CScriptValue* scope) { return arg(scope, "this"); }

// A child compared with equals_value: an element, and at most the bytes of
// its text.
void spend_comparing(CStopMeter* meter, const CScriptValue* v) {
  meter->spend(STOP_CHECK_ELEMENT_BYTES + v->text_value.len);
}

struct index_text {
  char buf[16];
  explicit index_text(int32_t i) { snprintf(buf, sizeof buf, "%d", i); }
};

}  // namespace

void native_print(CScriptValue* scope, void* user) {
  CScriptEngine* engine = static_cast<CScriptEngine*>(user);
  const CText& text = arg(scope, "text")->as_text();
  engine->flush_output();
  plat_send(engine->client_socket, text.buf, text.len);  // failures ignored
}

void native_trace(CScriptValue*, void* user) {
  CScriptEngine* engine = static_cast<CScriptEngine*>(user);
  // Buffered page text is left waiting: the dump goes out ahead of it.
  engine->send_header_once();
  engine->root->dump_tree(engine->client_socket, CText(), nullptr);
}

void native_Object_dump(CScriptValue* scope, void* user) {
  CScriptEngine* engine = static_cast<CScriptEngine*>(user);
  CScriptValue* self = self_of(scope);
  engine->send_header_once();
  self->dump_tree(engine->client_socket, CText("> "), nullptr);
}

void native_exec(CScriptValue* scope, void* user) {
  CScriptEngine* engine = static_cast<CScriptEngine*>(user);
  CText code(arg(scope, "jsCode")->as_text());
  engine->run_script(code, 1);  // script errors pass on to the caller
}

void native_eval(CScriptValue* scope, void* user) {
  CScriptEngine* engine = static_cast<CScriptEngine*>(user);
  CText code(arg(scope, "jsCode")->as_text());
  CScriptSlot result = engine->evaluate_slot(code);
  // The value itself, not a copy: eval("o") is the object o.
  scope->child_or_new("return")->rebind(result.value);
}

void native_Object_clone(CScriptValue* scope, void*) {
  CScriptValue* src = self_of(scope);
  CScriptValue* dst = scope->result_value();
  dst->text_value = src->text_value;
  dst->int_value = src->int_value;
  dst->real_value = src->real_value;
  dst->flags = (dst->flags & ~KIND_MASK) | (src->flags & KIND_MASK);
  while (dst->first_child) dst->detach_child(dst->first_child);
  static const CText prototype_name("prototype");
  CStopMeter meter;  // one for the whole tree, its members' copies too
  for (CScriptSlot* s = src->first_child; s; s = s->next) {
    meter.spend(STOP_CHECK_ELEMENT_BYTES + s->value->text_value.len);
    bool shared = strcmp(s->name.buf, prototype_name.buf) == 0;
    dst->append_child(s->name, shared ? s->value : s->value->clone_value(&meter));
  }
}

void native_Object_keys(CScriptValue* scope, void*) {
  CScriptValue* obj = arg(scope, "obj");
  CScriptValue* result = scope->result_value();
  result->make_array();
  // The array is new, so appending under the next index is set_element.
  int32_t i = 0;
  CStopMeter meter;
  for (CScriptSlot* s = obj->first_child; s; s = s->next, i++) {
    meter.spend(STOP_CHECK_ELEMENT_BYTES + s->name.len);
    result->append_child(CText(index_text(i).buf),
                         new CScriptValue(s->name, STRING));
  }
}

void native_JSON_stringify(CScriptValue* scope, void*) {
  CText out;
  arg(scope, "obj")->write_json(&out, CText());
  scope->result_value()->set_text(std::move(out));
}

void native_Array_contains(CScriptValue* scope, void*) {
  CScriptValue* self = self_of(scope);
  CScriptValue* obj = arg(scope, "obj");
  int found = 0;
  CStopMeter meter;
  for (CScriptSlot* s = self->first_child; s && !found; s = s->next) {
    spend_comparing(&meter, s->value);
    if (s->value->equals_value(obj)) found = 1;
  }
  scope->result_value()->set_int(found);
}

void native_Array_remove(CScriptValue* scope, void*) {
  CScriptValue* self = self_of(scope);
  CScriptValue* obj = arg(scope, "obj");
  std::vector<CScriptSlot*> doomed;
  std::vector<int32_t> removed;  // the names of the doomed as numbers, sorted
  std::vector<CScriptSlot*> kept;
  std::vector<CScriptSlot*> renamed;
  std::vector<CText> new_names;
  // The vectors grow before the array changes, so running out of memory
  // leaves it as it was.
  CStopMeter meter;
  try {
    for (CScriptSlot* s = self->first_child; s; s = s->next) {
      spend_comparing(&meter, s->value);
      if (s->value->equals_value(obj)) {
        doomed.push_back(s);
        removed.push_back(plat_atoi(s->name.buf));
      } else {
        kept.push_back(s);
      }
    }
    if (doomed.empty()) return;
    std::sort(removed.begin(), removed.end());
    for (CScriptSlot* s : kept) {
      meter.spend_elements(1);
      const int32_t a = plat_atoi(s->name.buf);
      const uint32_t k = static_cast<uint32_t>(
          std::upper_bound(removed.begin(), removed.end(), a) - removed.begin());
      if (k == 0) continue;
      renamed.push_back(s);
      const int32_t b = static_cast<int32_t>(static_cast<uint32_t>(a) - k);
      new_names.push_back(CText(index_text(b).buf));
    }
  } catch (const std::bad_alloc&) {
    return;
  }
  self->detach_children(doomed.data(), doomed.size());
  // The kept members are renamed in place, so that an expression holding
  // one reads it still.
  self->rename_children(renamed.data(), new_names.data(), renamed.size());
}

void native_Array_join(CScriptValue* scope, void*) {
  CScriptValue* self = self_of(scope);
  CText separator(arg(scope, "separator")->as_text());
  const int n = self->element_count();
  // Every index takes its separator, and each one without a member "null":
  // an index far past the members asks at once for more than a text holds.
  int64_t members = 0;
  for (CScriptSlot* s = self->first_child; s; s = s->next) members++;
  int64_t least = (n > 0 ? n - 1 : 0) * static_cast<int64_t>(separator.len) +
                  4 * std::max<int64_t>(0, n - members);
  if (least > TEXT_MAX_LEN) {
    mark_text_refused();
    return;
  }
  CText out;
  int rc = 0;
  CStopMeter meter;
  for (int i = 0; i < n && rc == 0; i++) {
    CScriptSlot* s = self->find_child(index_text(i).buf);
    static const CText null_word("null");  // a missing element
    const CText& t = s ? s->value->as_text() : null_word;
    meter.spend(STOP_CHECK_ELEMENT_BYTES + separator.len + t.len);
    rc = out.reserve_more(static_cast<int64_t>(i > 0 ? separator.len : 0) + t.len);
    if (rc != 0) break;
    if (i > 0) out.append_bytes(separator.buf, separator.len);
    out.append_bytes(t.buf, t.len);
  }
  scope->result_value()->set_text(std::move(out));
}
