-- Headless Neovim as the editor of a card deck, with `kal lsp` as its
-- language server (started as a user's configuration would, with the
-- client of Neovim 0.7 and later): the diagnostics must be the findings of
-- `kal lint --json` for the same deck; the code action of the tab on line 7
-- is applied and the deck saved.  Environment: KAL_TOOL, KAL_DECK.
-- Exits 0 when all held, 1 (with the reason on standard error) otherwise.
local tool, deck = os.getenv('KAL_TOOL'), os.getenv('KAL_DECK')

local function fail(why)
  io.stderr:write('nvim: ' .. why .. '\n')
  vim.cmd('cquit 1')
end

local function code_of(d)
  if d.code then return d.code end
  return d.user_data and d.user_data.lsp and d.user_data.lsp.code
end

vim.cmd('edit ' .. vim.fn.fnameescape(deck))
local buf = vim.api.nvim_get_current_buf()
local id = vim.lsp.start_client({
  name = 'kal',
  cmd = { tool, 'lsp' },
  root_dir = vim.fn.fnamemodify(deck, ':h'),
  init_options = { installDir = '' },
})
if not id then return fail('the server did not start') end
vim.lsp.buf_attach_client(buf, id)

if not vim.wait(10000, function() return #vim.diagnostic.get(buf) > 0 end, 20) then
  return fail('no diagnostics within 10 seconds')
end

-- The diagnostics against the lint's findings: line, column, code, message.
local lint = vim.fn.json_decode(vim.fn.system({ tool, 'lint', '--json', '--fail-on', 'none', deck }))[1]
local want, got = {}, {}
for _, f in ipairs(lint.findings) do
  table.insert(want, string.format('%d:%d %s %s', f.line, f.column, f.code, f.message))
end
local diagnostics = vim.diagnostic.get(buf)
table.sort(diagnostics, function(a, b)
  if a.lnum ~= b.lnum then return a.lnum < b.lnum end
  return a.col < b.col
end)
for _, d in ipairs(diagnostics) do
  table.insert(got, string.format('%d:%d %s %s', d.lnum + 1, d.col + 1, code_of(d), d.message))
end
if table.concat(want, '\n') ~= table.concat(got, '\n') then
  return fail('diagnostics differ from kal lint:\n' .. table.concat(got, '\n') .. '\n-- kal lint --json:\n' .. table.concat(want, '\n'))
end

-- The code action of line 7, applied, and the deck saved.
local client = vim.lsp.get_client_by_id(id)
local response = client.request_sync('textDocument/codeAction', {
  textDocument = { uri = vim.uri_from_bufnr(buf) },
  range = { start = { line = 6, character = 0 }, ['end'] = { line = 6, character = 0 } },
  context = { diagnostics = {} },
}, 5000, buf)
if not response or response.err or not response.result or #response.result ~= 1 then
  return fail('no code action for line 7: ' .. vim.inspect(response))
end
vim.lsp.util.apply_workspace_edit(response.result[1].edit, client.offset_encoding)
vim.cmd('silent write')
-- The server hears of the change and takes the finding back.
local mended = vim.wait(10000, function()
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    if code_of(d) == 'L001' then return false end
  end
  return true
end, 20)
if not mended then return fail('the tab is still reported after the code action') end
vim.lsp.stop_client(id)
vim.wait(5000, function() return vim.lsp.get_client_by_id(id) == nil end, 20)
vim.cmd('qall!')
