// A small program that stands in for the program the user writes in: one text field
// whose text is selected at start. Copying puts the selection on the clipboard as plain
// text, and also as RTF when --copy-rtf names a file (as presentation programs and word
// processors do). Pasting replaces the selection with the clipboard's plain text and
// records what the clipboard offered. With --keep-clipboard a copy leaves the clipboard
// to whoever holds it, as a terminal's does, or an editor's with nothing marked. With
// --cursor-at-end the cursor stands at the end of the selection (as Shift+Down or Shift+End
// leave it), else at its start. With --slow-recopy MS every copy after the first reaches the
// clipboard only MS milliseconds later, as a busy program's.
//
//   mirvo-target --text TEXT [--copy-rtf FILE] [--keep-clipboard] [--cursor-at-end]
//                [--slow-recopy MS] [--copies FILE] --state FILE --record FILE
//
// --copies gets one line per copy asked of the field, whether it copied or not.
// --state is rewritten with the field's whole text after every change; --record gets one
// JSON line per paste: {"text": ..., "rtf": ... or null, "targets": [...]}.
#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

struct Target {
  GtkTextBuffer* buffer = nullptr;
  GtkWidget* window = nullptr;
  std::string copy_rtf;  // RTF offered beside the copied text; empty: none
  bool offer_rtf = false;
  bool keep_clipboard = false;
  std::string state_path;
  std::string record_path;
  std::string copies_path;
  std::string copied;  // the text offered by the last copy
  int copies = 0;
  guint slow_recopy_ms = 0;
};

enum Info : guint { kText = 1, kRtf = 2 };

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_state(Target& t) {
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(t.buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(t.buffer, &start, &end, FALSE);
  const std::string tmp = t.state_path + ".tmp";
  std::ofstream(tmp, std::ios::binary) << text;
  g_free(text);
  std::rename(tmp.c_str(), t.state_path.c_str());
}

void get_clipboard(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
  auto& t = *static_cast<Target*>(user);
  if (info == kRtf) {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(t.copy_rtf.data()), static_cast<gint>(t.copy_rtf.size()));
  } else {
    gtk_selection_data_set_text(data, t.copied.c_str(), static_cast<gint>(t.copied.size()));
  }
}

void clear_clipboard(GtkClipboard*, gpointer) {}

void publish(Target& t, std::string text);

// Replaces the text view's own copy: the selection goes out as text, and as RTF when asked.
void on_copy(GtkTextView* view, gpointer user) {
  g_signal_stop_emission_by_name(view, "copy-clipboard");
  auto& t = *static_cast<Target*>(user);
  if (!t.copies_path.empty()) std::ofstream(t.copies_path, std::ios::app) << "copy" << std::endl;
  if (t.keep_clipboard) return;
  GtkTextIter start, end;
  if (!gtk_text_buffer_get_selection_bounds(t.buffer, &start, &end)) return;
  gchar* text = gtk_text_buffer_get_text(t.buffer, &start, &end, FALSE);
  std::string selection = text;
  g_free(text);
  if (t.copies++ == 0 || t.slow_recopy_ms == 0) return publish(t, std::move(selection));
  struct Late {
    Target* target;
    std::string text;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, t.slow_recopy_ms,
      +[](gpointer data) -> gboolean {
        auto* late = static_cast<Late*>(data);
        publish(*late->target, std::move(late->text));
        return G_SOURCE_REMOVE;
      },
      new Late{&t, std::move(selection)}, +[](gpointer data) { delete static_cast<Late*>(data); });
}

// Puts `text` on the clipboard as the program's copy.
void publish(Target& t, std::string text) {
  t.copied = std::move(text);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, kText);
  if (t.offer_rtf) {
    gtk_target_list_add(list, gdk_atom_intern_static_string("text/rtf"), 0, kRtf);
    gtk_target_list_add(list, gdk_atom_intern_static_string("text/richtext"), 0, kRtf);
  }
  gint count = 0;
  GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &count);
  gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), entries, static_cast<guint>(count),
                              get_clipboard, clear_clipboard, &t);
  gtk_target_table_free(entries, count);
  gtk_target_list_unref(list);
}

// Records what the clipboard offers, then pastes its plain text over the selection.
void on_paste(GtkTextView* view, gpointer user) {
  g_signal_stop_emission_by_name(view, "paste-clipboard");
  auto& t = *static_cast<Target*>(user);
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);

  nlohmann::json record;
  record["targets"] = nlohmann::json::array();
  GdkAtom* targets = nullptr;
  gint n = 0;
  if (gtk_clipboard_wait_for_targets(clipboard, &targets, &n)) {
    for (gint i = 0; i < n; ++i) {
      gchar* name = gdk_atom_name(targets[i]);
      record["targets"].push_back(name);
      g_free(name);
    }
    g_free(targets);
  }
  record["rtf"] = nullptr;
  // Ask for RTF only when it is offered: some owners answer any target with their text.
  const bool has_rtf =
      std::find(record["targets"].begin(), record["targets"].end(), "text/rtf") != record["targets"].end();
  if (GtkSelectionData* rtf =
          !has_rtf ? nullptr : gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("text/rtf"))) {
    gint length = gtk_selection_data_get_length(rtf);
    if (length >= 0)
      record["rtf"] = std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(rtf)),
                                  static_cast<std::size_t>(length));
    gtk_selection_data_free(rtf);
  }
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  record["text"] = text ? nlohmann::json(text) : nlohmann::json(nullptr);

  if (text) {
    gtk_text_buffer_delete_selection(t.buffer, TRUE, TRUE);
    gtk_text_buffer_insert_at_cursor(t.buffer, text, -1);
    g_free(text);
  }
  std::ofstream(t.record_path, std::ios::app | std::ios::binary)
      << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  write_state(t);
}

void on_changed(GtkTextBuffer*, gpointer user) { write_state(*static_cast<Target*>(user)); }

// Without a window manager nothing gives the field the keyboard focus: take it.
gboolean on_mapped(GtkWidget* window, GdkEvent*, gpointer) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  gdk_window_focus(gdk_window, GDK_CURRENT_TIME);
  std::cout << "ready" << std::endl;
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Target t;
  std::string text;
  bool cursor_at_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--keep-clipboard") {
      t.keep_clipboard = true;
      continue;
    }
    if (flag == "--cursor-at-end") {
      cursor_at_end = true;
      continue;
    }
    if (i + 1 >= argc) break;
    ++i;
    if (flag == "--text") {
      text = argv[i];
    } else if (flag == "--copy-rtf") {
      t.copy_rtf = read_whole(argv[i]);
      t.offer_rtf = true;
    } else if (flag == "--state") {
      t.state_path = argv[i];
    } else if (flag == "--record") {
      t.record_path = argv[i];
    } else if (flag == "--slow-recopy") {
      t.slow_recopy_ms = static_cast<guint>(std::stoul(argv[i]));
    } else if (flag == "--copies") {
      t.copies_path = argv[i];
    }
  }
  if (t.state_path.empty() || t.record_path.empty()) {
    std::cerr << "usage: mirvo-target --text TEXT [--copy-rtf FILE] [--keep-clipboard] [--cursor-at-end] "
                 "[--slow-recopy MS] [--copies FILE] --state FILE --record FILE\n";
    return 2;
  }

  t.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(t.window), "Mirvo target");
  gtk_window_set_default_size(GTK_WINDOW(t.window), 400, 300);
  gtk_window_move(GTK_WINDOW(t.window), 0, 0);
  GtkWidget* view = gtk_text_view_new();
  gtk_container_add(GTK_CONTAINER(t.window), view);
  t.buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  gtk_text_buffer_set_text(t.buffer, text.c_str(), -1);
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(t.buffer, &start, &end);
  if (cursor_at_end)
    gtk_text_buffer_select_range(t.buffer, &end, &start);
  else
    gtk_text_buffer_select_range(t.buffer, &start, &end);
  write_state(t);

  g_signal_connect(view, "copy-clipboard", G_CALLBACK(on_copy), &t);
  g_signal_connect(view, "paste-clipboard", G_CALLBACK(on_paste), &t);
  g_signal_connect(t.buffer, "changed", G_CALLBACK(on_changed), &t);
  g_signal_connect(t.window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(t.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(t.window);
  gtk_widget_grab_focus(view);
  gtk_main();
  return 0;
}
